#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Peak memory of `tolka transcribe --raw` for 30 seconds and for 10 minutes
# of speech: Debian's LibriVox recordings, joined and repeated with sox, in
# their own format (16 kHz mono) and resampled to 48 kHz stereo, so the
# converter is in the path too. Prints each peak resident set (VmHWM, from
# /usr/bin/time -v) and the difference; a file streamed through the
# recognizer keeps the difference to a few MiB, whatever its length.
#
# Usage: bench/transcribe_memory.sh [path/to/tolka]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tolka=${1:-${TOLKA_BUILD_DIR:-$here/build}/src/tolka}
recordings=/usr/share/pocketsphinx/test/data/librivox
[ -x "$tolka" ] || { echo "no tolka binary at $tolka" >&2; exit 1; }
ls "$recordings"/*.wav >/dev/null 2>&1 || { echo "the LibriVox recordings are missing (pocketsphinx-testdata)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sox "$recordings"/*.wav "$scratch/all.wav"
seconds=$(soxi -D "$scratch/all.wav")
# Enough repeats of the joined recordings to fill 10 minutes.
repeats=$(awk -v s="$seconds" 'BEGIN { print int(600 / s) + 1 }')

# Peak resident set in KiB of one run.
peak_kib() {
    /usr/bin/time -f '%M' -o "$scratch/time" "$tolka" transcribe --raw "$1" >/dev/null
    tail -n 1 "$scratch/time"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

printf '%-22s %12s %12s %12s\n' format "30 s peak" "10 min peak" difference
for variant in "16k-mono:16000:1" "48k-stereo:48000:2"; do
    IFS=: read -r name rate channels <<<"$variant"
    sox "$scratch/all.wav" -r "$rate" -c "$channels" "$scratch/$name-30s.wav" repeat "$repeats" trim 0 30
    sox "$scratch/all.wav" -r "$rate" -c "$channels" "$scratch/$name-10min.wav" repeat "$repeats" trim 0 600
    short=$(peak_kib "$scratch/$name-30s.wav")
    long=$(peak_kib "$scratch/$name-10min.wav")
    printf '%-22s %12s %12s %12s\n' "$name" "$(mib "$short")" "$(mib "$long")" "$(mib $((long - short)))"
done
