# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by the memory benchmarks: a desktop for the app under Xvfb with
# openbox, a tint2 panel holding the system tray unless tray=no, the hotkey
# "fn" on a spare keycode, and a private PulseAudio whose microphone is a
# silent 16 kHz null source. Sets scratch (removed at exit) and DISPLAY, and
# defines start_tolka HOME_DIR, which starts $tolka with its own config and
# state in HOME_DIR (AI cleanup off) and sets app to its pid once it is up.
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
if [ "${tray:-yes}" = yes ]; then
    printf 'panel_items = S\npanel_size = 100%% 30\npanel_position = bottom center horizontal\nsystray_icon_size = 22\n' \
        >"$scratch/tint2rc"
    tint2 -c "$scratch/tint2rc" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do xdotool search --class tint2 >/dev/null 2>&1 && break; sleep 0.1; done
    sleep 1
fi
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

start_tolka() {
    local home=$1
    mkdir -p "$home/config/tolka" "$home/runtime"
    chmod 700 "$home/runtime"
    echo '{"tolka.aiCleanupEnabled": false, "tolka.hotkeyDisplayName": "fn"}' >"$home/config/tolka/settings.json"
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state \
        XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=xcb TOLKA_TRACE=1 \
        PULSE_SERVER=unix:$scratch/pulse/native DBUS_SESSION_BUS_ADDRESS=unix:path=$home/runtime/no-bus \
        "$tolka" 2>"$home/err" &
    app=$!
    for _ in $(seq 300); do grep -q ' app-ready$' "$home/err" && break; sleep 0.1; done
}
