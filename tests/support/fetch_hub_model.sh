#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# fetch_hub_model.sh REPO DEST FILE...
# Downloads FILEs of the model REPO (e.g. openai/whisper-tiny) from the
# Hugging Face hub's main branch into DEST, for the tests that run a real
# model. A file already in DEST with the size the hub gives is kept. Each
# download is checked against the hub's ETag, which is the SHA-256 of a
# large (LFS) file and the git blob id of a small one, and moved into place
# only when it matches, so DEST never holds half a file.
# HF_ENDPOINT, as the hub's own clients read it, points at another server.
set -euo pipefail

if (($# < 3)); then
    echo "usage: $0 REPO DEST FILE..." >&2
    exit 2
fi
repo=$1
dest=$2
shift 2
endpoint=${HF_ENDPOINT:-https://huggingface.co}
endpoint=${endpoint%/}

mkdir -p "$dest"
# Two test runs in one build dir share the folder.
exec 9>"$dest/.fetch.lock"
flock 9

# Timeouts, refused connections and the hub's 408, 429 and 5xx answers are
# tried again; a 403 or 404 is final.
curl_options=(--silent --show-error --fail --location
              --connect-timeout 20 --retry 4 --retry-delay 3 --retry-connrefused)
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# The headers of every hop, lower-cased; a large file's first answer is a
# redirect that carries its size and hash as X-Linked-Size and X-Linked-Etag.
headers_of() {
    curl "${curl_options[@]}" --head --max-time 60 "$1" 2>"$errors" | tr -d '\r' | tr 'A-Z' 'a-z'
}

header_value() { # NAME HEADERS: the first value of NAME, quotes dropped
    printf '%s\n' "$2" | sed -n "s/^$1: *//p" | head -n 1 | tr -d '"' | sed 's/^w\///'
}

file_size() { stat -c %s "$1"; }

git_blob_id() { # the id git gives a file's contents: sha1 of "blob SIZE\0" and them
    { printf 'blob %d\0' "$(file_size "$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

for file in "$@"; do
    url="$endpoint/$repo/resolve/main/$file"
    target="$dest/$file"
    if ! headers=$(set -o pipefail; headers_of "$url"); then
        echo "fetch_hub_model: cannot fetch $url: $(tail -n 1 "$errors")" >&2
        echo "fetch_hub_model: the tests that run $repo need the hub (or HF_ENDPOINT) to be reachable" >&2
        exit 1
    fi
    size=$(header_value x-linked-size "$headers")
    etag=$(header_value x-linked-etag "$headers")
    [[ -n "$etag" ]] || etag=$(header_value etag "$headers")
    if [[ -z "$size" ]]; then
        # The last hop's length is the file's.
        size=$(printf '%s\n' "$headers" | sed -n 's/^content-length: *//p' | tail -n 1)
    fi
    if [[ -f "$target" && -n "$size" && "$(file_size "$target")" == "$size" ]]; then
        continue
    fi

    echo "fetch_hub_model: downloading $repo/$file${size:+ ($size bytes)}" >&2
    mkdir -p "$(dirname "$target")"
    partial="$target.download"
    rm -f "$partial"
    if ! curl "${curl_options[@]}" --max-time 1800 --output "$partial" "$url"; then
        rm -f "$partial"
        echo "fetch_hub_model: downloading $url failed" >&2
        exit 1
    fi
    if [[ -n "$size" && "$(file_size "$partial")" != "$size" ]]; then
        echo "fetch_hub_model: $file is $(file_size "$partial") bytes, the hub says $size" >&2
        rm -f "$partial"
        exit 1
    fi
    if [[ "$etag" =~ ^[0-9a-f]{64}$ ]]; then
        actual=$(sha256sum "$partial" | cut -d' ' -f1)
    elif [[ "$etag" =~ ^[0-9a-f]{40}$ ]]; then
        actual=$(git_blob_id "$partial")
    else
        actual=$etag # no hash to hold it to
        echo "fetch_hub_model: the hub gave no hash for $file; only its size is checked" >&2
    fi
    if [[ "$actual" != "$etag" ]]; then
        echo "fetch_hub_model: $file does not match the hub's hash ($actual, expected $etag)" >&2
        rm -f "$partial"
        exit 1
    fi
    mv -f "$partial" "$target"
done
