# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Tests of src/platform/x11 (keys).
tolka_add_test(test_x11_key_source test_x11_key_source.cpp
    LIBRARIES tolka_platform_x11 tolka_hotkey_test_support
    LABELS x11)
