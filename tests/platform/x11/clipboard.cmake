# Tests of src/platform/x11 (clipboard).
