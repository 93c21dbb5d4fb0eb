# Tests of src/platform/pulse (probe).
