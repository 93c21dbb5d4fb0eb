#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The app's resident memory as it sits in a tray: Xvfb with openbox and a
# tint2 panel holding the system tray, and a private PulseAudio whose
# microphone is a silent null source. For each of several starts (fresh
# config and state, AI cleanup off): VmRSS once the app has been idle for 8 s
# with only its tray icon, then one held dictation (1.5 s of silence) and
# VmRSS again, with hold confirmation to capture running for that first
# dictation, which also builds the recording card. Prints each start and the
# medians. bench_dictation has no tray, so there the popup is made at start.
#
# Usage: bench/app/tray_idle_memory.sh [path/to/tolka] [STARTS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
tolka=${1:-${TOLKA_BUILD_DIR:-$here/build}/src/tolka}
starts=${2:-5}
[ -x "$tolka" ] || { echo "no tolka binary at $tolka" >&2; exit 1; }
source "$here/bench/app/memory_desktop.sh"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average: $(cat /proc/loadavg)"
for i in $(seq "$starts"); do
    start_tolka "$scratch/home$i"
    home=$scratch/home$i
    sleep 8
    idle=$(rss_kib "$app")
    xdotool keydown XF86Fn
    sleep 1.5
    xdotool keyup XF86Fn
    sleep 3
    dictated=$(rss_kib "$app")
    kill "$app"
    wait "$app" 2>/dev/null || true
    capture=$(awk '$3 == "start-recording" && !s { s = $2 } $3 == "capture-started" && !c { c = $2 }
                   END { if (s && c) printf "%.1f", (c - s) / 1e6; else print "none" }' "$home/err")
    echo "start $i: idle $((idle / 1024)) MiB, after the first dictation $((dictated / 1024)) MiB," \
        "hold confirmation to capture $capture ms"
    echo "$idle" >>"$scratch/idle"
    echo "$dictated" >>"$scratch/dictated"
    [ "$capture" = none ] || echo "$capture" >>"$scratch/capture"
done
awk -v k="$(median <"$scratch/idle")" 'BEGIN { printf "median idle resident memory with a tray: %.1f MiB\n", k / 1024 }'
awk -v k="$(median <"$scratch/dictated")" 'BEGIN { printf "median after the first dictation: %.1f MiB\n", k / 1024 }'
[ -s "$scratch/capture" ] && echo "median first hold confirmation to capture: $(median <"$scratch/capture") ms"
