#!/usr/bin/env bash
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
for tool in Xvfb openbox tint2 pulseaudio xdotool xmodmap xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "$tool is missing; run scripts/install-deps.sh --test" >&2; exit 1; }
done

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

display=:$((300 + RANDOM % 200))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1
if [ "$tray" = yes ]; then
    printf 'panel_items = S\npanel_size = 100%% 30\npanel_position = bottom center horizontal\nsystray_icon_size = 22\n' \
        >"$scratch/tint2rc"
    tint2 -c "$scratch/tint2rc" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do xdotool search --class tint2 >/dev/null 2>&1 && break; sleep 0.1; done
    sleep 1
fi
# The hotkey "fn" on a spare keycode.
xmodmap -e "keycode 247 = XF86Fn"

mkdir -p "$scratch/pulse"
cat >"$scratch/daemon.pa" <<PA
load-module module-null-sink sink_name=out
load-module module-null-source source_name=mic rate=16000 channels=1
set-default-source mic
load-module module-native-protocol-unix auth-anonymous=1 socket=$scratch/pulse/native
PA
PULSE_RUNTIME_PATH=$scratch/pulse HOME=$scratch pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=no -F "$scratch/daemon.pa" >/dev/null 2>&1 &
pids+=($!)
sleep 2

home=$scratch/home
mkdir -p "$home/config/tolka" "$home/runtime"
chmod 700 "$home/runtime"
echo '{"tolka.aiCleanupEnabled": false, "tolka.hotkeyDisplayName": "fn"}' >"$home/config/tolka/settings.json"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=xcb TOLKA_TRACE=1 \
    PULSE_SERVER=unix:$scratch/pulse/native DBUS_SESSION_BUS_ADDRESS=unix:path=$home/runtime/no-bus \
    "$tolka" 2>"$home/err" &
app=$!
pids+=($app)
for _ in $(seq 300); do grep -q ' app-ready$' "$home/err" && break; sleep 0.1; done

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
