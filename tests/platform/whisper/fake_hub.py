#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for the model hub's file downloads, on loopback, for
test_fetch_hub_model.sh.

    fake_hub.py ROOT PORT_FILE LOG_FILE [--wrong-hash NAME]

Serves ROOT/<repo>/<file> at /<repo>/resolve/main/<file> as the hub does: a
.safetensors file (stored with LFS on the hub) answers with a redirect that
carries X-Linked-Size and X-Linked-Etag (its SHA-256), any other file
answers directly with its git blob id as the ETag. --wrong-hash advertises a
wrong hash for NAME. Writes the port it listens on to PORT_FILE and one line
per GET of a file's contents to LOG_FILE.
"""

import hashlib
import http.server
import os
import sys

root, port_file, log_file = sys.argv[1:4]
wrong_hash = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--wrong-hash" else None


class Hub(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, with_body):
        path = self.path.split("?")[0]
        if path.startswith("/cdn/"):
            local = os.path.join(root, path[len("/cdn/"):])
            return self.send_file(local, None, with_body)
        parts = path.strip("/").split("/")
        if len(parts) < 5 or parts[2:4] != ["resolve", "main"]:
            return self.send_error(404)
        relative = "/".join(parts[:2] + parts[4:])
        local = os.path.join(root, relative)
        if not os.path.isfile(local):
            return self.send_error(404)
        with open(local, "rb") as f:
            data = f.read()
        name = parts[-1]
        if name.endswith(".safetensors"):
            digest = hashlib.sha256(data).hexdigest()
            if name == wrong_hash:
                digest = "0" * 64
            self.send_response(302)
            self.send_header("Location", "/cdn/" + relative)
            self.send_header("X-Linked-Size", str(len(data)))
            self.send_header("X-Linked-Etag", f'"{digest}"')
            self.send_header("ETag", '"not-the-content-hash"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        blob = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
        if name == wrong_hash:
            blob = "0" * 40
        self.send_file(local, blob, with_body)

    def send_file(self, local, etag, with_body):
        if not os.path.isfile(local):
            return self.send_error(404)
        with open(local, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        if etag:
            self.send_header("ETag", f'"{etag}"')
        self.end_headers()
        if with_body:
            with open(log_file, "a") as log:
                log.write(os.path.basename(local) + "\n")
            self.wfile.write(data)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
