# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Window-manager hints for the app's windows.
target_sources(tolka_platform_x11 PRIVATE X11Window.cpp X11Window.h)
