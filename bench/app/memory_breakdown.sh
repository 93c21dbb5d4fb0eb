#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Where the idle app's resident memory goes. Starts Tolka under Xvfb with
# openbox, with a tint2 tray panel or (--no-tray) without one, so that the
# popup shows at start; the microphone is a private PulseAudio's silent null
# source. After the start and after each of DICTATIONS held dictations (1.5 s
# each), once the app is idle, it sums /proc/PID/smaps by kind of mapping:
#   anonymous  heap, thread arenas and stacks (the recognizer's model and
#              search structures are most of it)
#   Qt         the Qt libraries and plugins (their code and data pages)
#   libraries  every other shared library
#   model      the speech model's mapped files
#   binary     tolka itself
#   other      fonts, caches, shared memory
#
# Usage: bench/app/memory_breakdown.sh [--no-tray] [path/to/tolka] [DICTATIONS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
tray=yes
if [ "${1:-}" = --no-tray ]; then
    tray=no
    shift
fi
tolka=${1:-${TOLKA_BUILD_DIR:-$here/build}/src/tolka}
dictations=${2:-10}
[ -x "$tolka" ] || { echo "no tolka binary at $tolka" >&2; exit 1; }
source "$here/bench/app/memory_desktop.sh"
start_tolka "$scratch/home"
pids+=($app)

breakdown() {
    awk -v when="$1" '
        /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]"; next }
        /^Rss:/ {
            kind = "other"
            if (name ~ /^\[(anon|heap|stack)/ || name ~ /^\/memfd:JSGCHeap/) kind = "anonymous"
            else if (name ~ /[Qq]t6/) kind = "Qt"
            else if (name ~ /^\/usr\/share\/pocketsphinx\//) kind = "model"
            else if (name ~ /\.so/) kind = "libraries"
            else if (name ~ /\/tolka$/) kind = "binary"
            kib[kind] += $2; total += $2
        }
        END {
            printf "%-26s total %6.1f MiB:", when, total / 1024
            n = split("anonymous Qt libraries model binary other", kinds, " ")
            for (i = 1; i <= n; i++) printf "  %s %.1f", kinds[i], kib[kinds[i]] / 1024
            printf "\n"
        }' "/proc/$app/smaps"
}

echo "load average: $(cat /proc/loadavg); tray: $tray"
sleep 8
breakdown "idle after the start"
for n in $(seq "$dictations"); do
    xdotool keydown XF86Fn
    sleep 1.5
    xdotool keyup XF86Fn
    sleep 2
    if [ "$n" = 1 ] || [ "$n" = "$dictations" ]; then
        sleep 3
        breakdown "idle after $n dictation(s)"
    fi
done
