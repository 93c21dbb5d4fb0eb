# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The clipboard and the paste keystroke.
target_sources(tolka_platform_x11 PRIVATE
    X11Clipboard.cpp
    X11Clipboard.h
    X11Display.cpp
    X11Display.h
    X11PasteKeystroke.cpp
    X11PasteKeystroke.h)
