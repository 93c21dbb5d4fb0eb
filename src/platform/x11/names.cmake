# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Key names for the hotkey setting, and whether a named hotkey can work.
target_sources(tolka_platform_x11 PRIVATE X11KeyNames.cpp X11KeyNames.h)
