# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Launch at login: the XDG autostart entry.
target_sources(tolka_platform_xdg PRIVATE Autostart.cpp Autostart.h)
