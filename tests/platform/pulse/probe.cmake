# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Tests of src/platform/pulse (probe).
tolka_add_test(test_pulse_probe test_pulse_probe.cpp
    LIBRARIES tolka_platform_pulse Qt6::Network LABELS pulse)
