# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The whisper engine: load, encoder (full and shortened), decoder step and
# release to final text, with 2 and 4 threads, for each model folder given.
# bench/run.sh downloads whisper-tiny and whisper-base into bench-models/.
add_executable(bench_whisper bench_whisper.cpp)
target_link_libraries(bench_whisper PRIVATE tolka_platform_whisper)
target_compile_definitions(bench_whisper PRIVATE TOLKA_BENCH_MODELS_DIR="${PROJECT_BINARY_DIR}/bench-models")
