# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Transcription: final-pass latency and word error rate, warm start, live
# lag, and wall time against pocketsphinx_continuous.
add_executable(bench_transcription bench_transcription.cpp)
target_link_libraries(bench_transcription PRIVATE tolka_domain_all tolka_platform_pocketsphinx tolka_platform_sndfile)
target_compile_definitions(bench_transcription PRIVATE TOLKA_BINARY="$<TARGET_FILE:tolka>")
add_dependencies(bench_transcription tolka)
# The recordings and the word error rate are the tests' own.
target_include_directories(bench_transcription PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/pocketsphinx)

# The decoder's search bound: live lag, release to final text and word
# error rate for each bound tried.
add_executable(bench_decoder_limits bench_decoder_limits.cpp)
target_link_libraries(bench_decoder_limits PRIVATE tolka_platform_pocketsphinx tolka_pocketsphinx_library)
target_include_directories(bench_decoder_limits PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/pocketsphinx)

# Resident memory of a loaded decoder, with the whole and the limited
# dictionary.
add_executable(bench_decoder_memory bench_decoder_memory.cpp)
target_link_libraries(bench_decoder_memory PRIVATE tolka_platform_pocketsphinx tolka_pocketsphinx_library)
target_include_directories(bench_decoder_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/pocketsphinx)
