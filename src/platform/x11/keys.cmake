# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The hotkey's key source: XInput 2 raw key events.
target_sources(tolka_platform_x11 PRIVATE
    X11KeySource.cpp
    X11KeySource.h
    X11SyntheticKeys.cpp
    X11SyntheticKeys.h)
target_sources(tolka_platform_x11 PRIVATE X11Diagnostics.cpp X11Diagnostics.h)
