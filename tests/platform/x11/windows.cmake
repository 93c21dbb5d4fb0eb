# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Tests of src/platform/x11 (windows), under a private Xvfb.
tolka_add_test(test_x11_window test_x11_window.cpp LIBRARIES tolka_platform_x11 tolka_ui LABELS x11 TIMEOUT 120)
