#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# tests/support/fetch_hub_model.sh against fake_hub.py on loopback: it
# downloads and checks both kinds of file, keeps what is already there,
# refuses a file whose hash is wrong without leaving any of it, and says so
# when the hub cannot be reached or lacks the file.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fetch="$here/../../support/fetch_hub_model.sh"
work=$(mktemp -d)
server=""
stop_server() {
    if [[ -n "$server" ]]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    server=""
}
trap 'stop_server; rm -rf "$work"' EXIT

passed=0
failed=0
check() { # NAME COMMAND...: one case
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name" >&2
    fi
}

start_server() { # [--wrong-hash NAME]
    stop_server
    rm -f "$work/port"
    python3 "$here/fake_hub.py" "$work/hub" "$work/port" "$work/log" "$@" &
    server=$!
    for _ in $(seq 100); do # 10 s at most
        [[ -s "$work/port" ]] && break
        sleep 0.1
    done
    [[ -s "$work/port" ]] || { echo "fake_hub.py did not start" >&2; exit 1; }
    export HF_ENDPOINT="http://127.0.0.1:$(cat "$work/port")"
}

mkdir -p "$work/hub/org/model"
printf '{"d_model": 8}\n' > "$work/hub/org/model/config.json"
head -c 300000 /dev/urandom > "$work/hub/org/model/model.safetensors"
: > "$work/log"

start_server
dest="$work/dest"
check "downloads a small and a large file" \
    "$fetch" org/model "$dest" config.json model.safetensors
check "the small file arrives whole" cmp -s "$dest/config.json" "$work/hub/org/model/config.json"
check "the large file arrives whole" cmp -s "$dest/model.safetensors" "$work/hub/org/model/model.safetensors"

downloads=$(wc -l < "$work/log")
check "a second run succeeds" "$fetch" org/model "$dest" config.json model.safetensors
check "a second run downloads nothing" test "$(wc -l < "$work/log")" -eq "$downloads"

printf 'short' > "$dest/config.json"
check "a file of the wrong size is fetched again" "$fetch" org/model "$dest" config.json
check "and then is whole" cmp -s "$dest/config.json" "$work/hub/org/model/config.json"

start_server --wrong-hash model.safetensors
fresh="$work/fresh"
output=$("$fetch" org/model "$fresh" model.safetensors 2>&1)
check "a wrong hash fails" test $? -ne 0
check "a wrong hash is named" grep -q "does not match the hub's hash" <<<"$output"
check "a wrong hash leaves no file" test ! -e "$fresh/model.safetensors" -a ! -e "$fresh/model.safetensors.download"

start_server --wrong-hash config.json
output=$("$fetch" org/model "$fresh" config.json 2>&1)
check "a wrong git blob id fails" test $? -ne 0
check "a wrong git blob id is named" grep -q "does not match the hub's hash" <<<"$output"

start_server
output=$("$fetch" org/model "$fresh" absent.json 2>&1)
check "a file the hub lacks fails" test $? -ne 0
check "a file the hub lacks is named" grep -q "cannot fetch .*absent.json.*404" <<<"$output"

port=$(cat "$work/port")
stop_server
output=$(HF_ENDPOINT="http://127.0.0.1:$port" "$fetch" org/model "$fresh" config.json 2>&1)
check "an unreachable hub fails" test $? -ne 0
check "an unreachable hub is named" grep -q "cannot fetch http://127.0.0.1:$port/.*need the hub" <<<"$(tr '\n' ' ' <<<"$output")"

echo "$passed passed, $failed failed"
((failed == 0))
