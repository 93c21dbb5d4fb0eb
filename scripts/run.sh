#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build and runtime packages, builds in Release, and starts tolka.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" Release
exec "${TOLKA_BUILD_DIR:-$here/build}/src/tolka" "$@"
