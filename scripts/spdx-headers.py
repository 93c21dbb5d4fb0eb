#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Adds the SPDX license and copyright lines to Tolka's own files.

    scripts/spdx-headers.py [--check] [TREE]

TREE is a git work tree (default: the one holding this script). Every file
git tracks there that is C++, QML, JavaScript, CMake, shell or Python, and
lacks an SPDX-License-Identifier line near its top, gets

    SPDX-FileCopyrightText: 2027 The Tolka developers
    SPDX-License-Identifier: GPL-3.0-or-later

in its own comment syntax, after the shebang line where it has one. A file
that already names a license keeps it, so a second run changes nothing.
--check changes nothing and exits 1 when some file lacks the lines.

Everything else is left as it is, each for its reason (--list-skipped
prints them): protocol descriptions kept from other projects carry their
own copyright and license; data files (JSON, WAV, SVG, the desktop entry,
the fuzz corpora, the golden texts), documentation and tool configuration
(.clang-format, .gitignore, the sanitizer's suppressions) are read byte for
byte or by tools of their own, and the copyright file covers them.
"""

import argparse
import fnmatch
import subprocess
import sys
from pathlib import Path

COPYRIGHT = "SPDX-FileCopyrightText: 2027 The Tolka developers"
LICENSE = "SPDX-License-Identifier: GPL-3.0-or-later"
# An existing identifier counts only near the top, where the header belongs:
# a file may mention the tag further down (this one does).
HEAD_LINES = 10

# Checked in order; the first pattern that matches a path decides.
SKIPPED = [
    ("src/platform/*/protocols/*", "a protocol description from another project, under its own license"),
    ("*.json", "data: JSON has no comments"),
    ("*.wav", "data: audio"),
    ("*.svg", "data: the icon, covered by the copyright file"),
    ("*.desktop", "data: the desktop entry"),
    ("fuzz/corpus/*", "data: fuzz inputs, whose bytes are the test"),
    ("fuzz/regressions/*", "data: fuzz inputs, whose bytes are the test"),
    ("tests/cleanup/golden/*", "data: expected outputs, compared byte for byte"),
    ("*.md", "documentation"),
    ("LICENSE", "the license text itself"),
    (".clang-format", "tool configuration, not part of Tolka's program"),
    (".gitignore", "tool configuration, not part of Tolka's program"),
    ("*.supp", "tool configuration: the sanitizer's suppressions"),
]

COMMENT_BY_SUFFIX = {
    ".cpp": "// ",
    ".h": "// ",
    ".qml": "// ",
    ".js": "// ",
    ".cmake": "# ",
    ".sh": "# ",
    ".py": "# ",
}


def skip_reason(path):
    for pattern, reason in SKIPPED:
        if fnmatch.fnmatchcase(path, pattern):
            return reason
    return None


def comment_prefix(path, text):
    name = Path(path).name
    if name == "CMakeLists.txt":
        return "# "
    prefix = COMMENT_BY_SUFFIX.get(Path(path).suffix)
    if prefix:
        return prefix
    # Scripts without a suffix, such as .ci/run.
    if text.startswith("#!") and ("sh" in text.split("\n", 1)[0] or "python" in text.split("\n", 1)[0]):
        return "# "
    return None


def has_license(text):
    return any("SPDX-License-Identifier:" in line for line in text.split("\n")[:HEAD_LINES])


def with_header(text, prefix):
    header = f"{prefix}{COPYRIGHT}\n{prefix}{LICENSE}\n"
    if text.startswith("#!"):
        shebang, _, rest = text.partition("\n")
        return f"{shebang}\n{header}{rest}"
    # A blank line keeps the header apart from the file's own opening comment.
    return f"{header}\n{text}" if text else header


def tracked_files(tree):
    listing = subprocess.run(["git", "-C", str(tree), "ls-files", "-z"], check=True, capture_output=True).stdout
    return [p for p in listing.decode().split("\0") if p]


def main():
    parser = argparse.ArgumentParser(description="Add SPDX headers to Tolka's own files.")
    parser.add_argument("tree", nargs="?", default=Path(__file__).resolve().parent.parent, type=Path)
    parser.add_argument("--check", action="store_true", help="change nothing; exit 1 when a file lacks the lines")
    parser.add_argument("--list-skipped", action="store_true", help="print each file left alone, and why")
    args = parser.parse_args()

    lacking = []
    for path in tracked_files(args.tree):
        file = args.tree / path
        if not file.is_file() or file.is_symlink():
            continue
        reason = skip_reason(path)
        if reason is None:
            try:
                with open(file, encoding="utf-8", newline="") as source:
                    text = source.read()
            except UnicodeDecodeError:
                reason = "not UTF-8 text"
        if reason is None:
            prefix = comment_prefix(path, text)
            if prefix is None:
                reason = "no comment syntax known for it"
        if reason is not None:
            if args.list_skipped:
                print(f"skipped {path}: {reason}")
            continue
        if has_license(text):
            continue
        lacking.append(path)
        if not args.check:
            # newline="" keeps the file's own line endings as they are.
            with open(file, "w", encoding="utf-8", newline="") as out:
                out.write(with_header(text, prefix))
            print(f"added {path}")

    if args.check and lacking:
        for path in lacking:
            print(f"lacks an SPDX header: {path}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
