# Tests of src/platform/pulse (capture), each against a private daemon.
tolka_add_test(test_pulse_server test_pulse_server.cpp LABELS pulse)
tolka_add_test(test_pulse_capture test_pulse_capture.cpp LIBRARIES tolka_platform_pulse LABELS pulse)
