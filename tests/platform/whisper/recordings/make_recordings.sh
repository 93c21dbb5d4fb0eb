#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the synthetic recordings the whisper decoder test dictates, with
# espeak-ng and sox from Debian (16 kHz mono 16-bit, as the engine reads).
# Run once by hand; the WAV files are committed, so a later espeak-ng that
# speaks differently does not change what the test hears.
# sox -D: no dither, so the same espeak-ng writes the same bytes.
set -euo pipefail
cd "$(dirname "$0")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A Polish name whisper-tiny hears as "ten useful ones, I found the"
# unless the dictionary gives it.
espeak-ng -v en-us -s 150 -w "$scratch/tadeusz.wav" "I had lunch with Tadeusz Wojciechowski yesterday."
sox -D "$scratch/tadeusz.wav" -r 16000 -b 16 -c 1 lunch-with-tadeusz.wav
# A one-word answer, which a window much shorter than 30 s mishears.
espeak-ng -v en-us -s 150 -w "$scratch/yes.wav" "Yes."
sox -D "$scratch/yes.wav" -r 16000 -b 16 -c 1 yes.wav
