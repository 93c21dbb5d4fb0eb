#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Tolka in Release and makes the Debian package
# tolka_<version>_amd64.deb in build/ (or $TOLKA_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TOLKA_BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" Release
cd "$build_dir"
cpack -G DEB
ls "$build_dir"/tolka_*_amd64.deb
