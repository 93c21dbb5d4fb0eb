#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Tolka in Release and runs every benchmark, printing median and
# spread for each figure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLKA_BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh" --test
"$here/scripts/build.sh" Release
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state
export XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR"
for bench in text/bench_clean_transcript text/bench_model_fallback speech/bench_capture_conversion \
             speech/bench_capture speech/bench_transcription speech/bench_decoder_limits speech/bench_decoder_memory \
             ui/bench_overlay_tail \
             app/bench_dictation app/bench_dictation_wayland; do
    echo "== $bench"
    "$build/bench/$bench"
    echo
done
# whisper-tiny and whisper-base, for bench_whisper alone, in the build dir.
for model in whisper-tiny whisper-base; do
    "$here/tests/support/fetch_hub_model.sh" "openai/$model" "$build/bench-models/openai/$model" \
        config.json generation_config.json vocab.json merges.txt added_tokens.json model.safetensors
done
echo "== speech/bench_whisper"
"$build/bench/speech/bench_whisper"
echo
echo "== transcribe_memory"
"$here/bench/transcribe_memory.sh" "$build/src/tolka"
echo "== tray_idle_memory"
"$here/bench/app/tray_idle_memory.sh" "$build/src/tolka"
echo "== memory_breakdown"
"$here/bench/app/memory_breakdown.sh" --no-tray "$build/src/tolka"
"$here/bench/app/memory_breakdown.sh" "$build/src/tolka"
