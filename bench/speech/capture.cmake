# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Capture: start to first block against a private PulseAudio daemon, and the
# per-block conversion into the analyzer's format. The daemon fixture lives
# with the tests, so these build only with them.
if(TARGET tolka_test_support)
    add_executable(bench_capture bench_capture.cpp)
    target_link_libraries(bench_capture PRIVATE tolka_domain_all tolka_platform_pulse tolka_test_support)
endif()
add_executable(bench_capture_conversion bench_capture_conversion.cpp)
target_link_libraries(bench_capture_conversion PRIVATE tolka_domain_all)
