# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Tests of src/platform/pulse (capture), each against a private daemon.
tolka_add_test(test_pulse_server test_pulse_server.cpp LABELS pulse)
tolka_add_test(test_pulse_capture test_pulse_capture.cpp LIBRARIES tolka_platform_pulse LABELS pulse)
