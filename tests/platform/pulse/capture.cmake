# Tests of src/platform/pulse (capture).
