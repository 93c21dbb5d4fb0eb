#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs scripts/spdx-headers.py on a scratch git tree with one file of each
# kind and checks what it wrote: each language's comment, the header after a
# shebang, a file's own license and the data files left alone, untracked
# files untouched, and a second run that changes nothing.
#   check_spdx_headers.sh SOURCE_DIR
set -euo pipefail
script=$1/scripts/spdx-headers.py
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$tree"
git init -q .
mkdir -p src/platform/wayland/protocols .ci
printf '#pragma once\n' >src/Unit.h
printf 'import QtQuick\nItem {}\n' >src/View.qml
printf 'project(x)\n' >CMakeLists.txt
printf '#!/usr/bin/env bash\n# Does a thing.\necho hi\n' >run.sh
printf '#!/usr/bin/env bash\nexit 0\n' >.ci/run
printf '// SPDX-License-Identifier: MIT\nint x;\n' >src/Borrowed.cpp
printf 'int y;\r\n' >src/Windows.cpp
printf '{"a": 1}\n' >settings.json
printf '<protocol/>\n' >src/platform/wayland/protocols/other.xml
git add .
printf 'int z;\n' >src/Untracked.cpp

header='SPDX-FileCopyrightText: 2027 The Tolka developers
SPDX-License-Identifier: GPL-3.0-or-later'
expect() {
    [[ $(cat "$1") == "$2" ]] || fail "$1 reads:
$(cat "$1")
instead of:
$2"
}

"$script" --check "$tree" 2>/dev/null && fail "--check passed on files that lack the header"
[[ -z $(git status --porcelain --untracked-files=no | grep -v '^A ') ]] || fail "--check changed a file"
"$script" "$tree" >/dev/null

expect src/Unit.h "$(sed 's|^|// |' <<<"$header")

#pragma once"
expect src/View.qml "$(sed 's|^|// |' <<<"$header")

import QtQuick
Item {}"
expect CMakeLists.txt "$(sed 's|^|# |' <<<"$header")

project(x)"
expect run.sh "#!/usr/bin/env bash
$(sed 's|^|# |' <<<"$header")
# Does a thing.
echo hi"
expect .ci/run "#!/usr/bin/env bash
$(sed 's|^|# |' <<<"$header")
exit 0"
expect src/Borrowed.cpp "// SPDX-License-Identifier: MIT
int x;"
[[ $(tail -c 8 src/Windows.cpp | od -An -c | tr -d ' ') == 'inty;\r\n' ]] || fail "the CRLF line ending was not kept"
expect settings.json '{"a": 1}'
expect src/platform/wayland/protocols/other.xml '<protocol/>'
expect src/Untracked.cpp 'int z;'

git add -A . ':!src/Untracked.cpp'
"$script" "$tree" >/dev/null
[[ -z $(git diff) ]] || fail "a second run changed: $(git diff --stat)"
"$script" --check "$tree" || fail "--check fails after a run"
echo "spdx headers ok"
