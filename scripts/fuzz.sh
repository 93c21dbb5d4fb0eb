#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang, ASan and UBSan into build/fuzz
# (or $TOLKA_FUZZ_BUILD_DIR) and runs each for a bounded time.
#   fuzz.sh [SECONDS_PER_TARGET]
# A crash fails the run and leaves its input as crash-* in the build dir;
# copy it into fuzz/regressions/<target>/ so it is replayed from then on.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build_dir=${TOLKA_FUZZ_BUILD_DIR:-$here/build/fuzz}
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTOLKA_FUZZ=ON -DTOLKA_BUILD_TESTS=OFF >/dev/null
targets=$(sed -n 's/^tolka_add_fuzzer(\([a-z_]*\) .*/\1/p' "$here/fuzz/CMakeLists.txt")
# shellcheck disable=SC2086
cmake --build "$build_dir" --target $targets
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS=suppressions=$here/fuzz/lsan.supp
for target in $targets; do
    name=${target#fuzz_}
    corpus=$build_dir/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [[ -d $here/fuzz/corpus/$name ]] && seeds+=("$here/fuzz/corpus/$name")
    if [[ -d $here/fuzz/regressions/$name ]]; then
        # Every input that once crashed must pass.
        "$build_dir/fuzz/$target" "$here/fuzz/regressions/$name"/*
    fi
    echo "fuzzing $target for ${seconds}s"
    (cd "$build_dir" && "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 "$corpus" "${seeds[@]}")
done
