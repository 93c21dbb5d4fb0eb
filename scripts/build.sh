#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds Tolka into build/ (or $TOLKA_BUILD_DIR).
#   build.sh [Release|RelWithDebInfo|Debug]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TOLKA_BUILD_DIR:-$here/build}
build_type=${1:-Release}
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type"
cmake --build "$build_dir" --parallel
