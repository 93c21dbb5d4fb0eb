#!/usr/bin/env bash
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
printf 'panel_items = S\npanel_size = 100%% 30\npanel_position = bottom center horizontal\nsystray_icon_size = 22\n' \
    >"$scratch/tint2rc"
sleep 1
tint2 -c "$scratch/tint2rc" >/dev/null 2>&1 &
pids+=($!)
# The hotkey "fn" on a spare keycode.
xmodmap -e "keycode 247 = XF86Fn"
for _ in $(seq 100); do xdotool search --class tint2 >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1

mkdir -p "$scratch/pulse"
cat >"$scratch/daemon.pa" <<EOF
load-module module-null-sink sink_name=out
load-module module-null-source source_name=mic rate=16000 channels=1
set-default-source mic
load-module module-native-protocol-unix auth-anonymous=1 socket=$scratch/pulse/native
EOF
PULSE_RUNTIME_PATH=$scratch/pulse HOME=$scratch pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=no -F "$scratch/daemon.pa" >/dev/null 2>&1 &
pids+=($!)
sleep 2

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average: $(cat /proc/loadavg)"
for i in $(seq "$starts"); do
    home=$scratch/home$i
    mkdir -p "$home/config/tolka" "$home/runtime"
    chmod 700 "$home/runtime"
    echo '{"tolka.aiCleanupEnabled": false, "tolka.hotkeyDisplayName": "fn"}' >"$home/config/tolka/settings.json"
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state \
        XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=xcb TOLKA_TRACE=1 \
        PULSE_SERVER=unix:$scratch/pulse/native DBUS_SESSION_BUS_ADDRESS=unix:path=$home/runtime/no-bus \
        "$tolka" 2>"$home/err" &
    app=$!
    for _ in $(seq 300); do grep -q ' app-ready$' "$home/err" && break; sleep 0.1; done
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
