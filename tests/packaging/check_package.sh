#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build tree into a scratch directory,
# unpacks it into a fresh root and checks what a user's apt would get: the
# files, the Depends line, a binary that runs from the unpacked root, that
# lintian finds no error or warning beyond the package's own overrides, and,
# where this machine has package lists, that apt can resolve every
# dependency.
#   check_package.sh BUILD_DIR
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build_dir" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/tolka_*_amd64.deb)
echo "built $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in pocketsphinx-en-us fonts-material-design-icons-iconfont qt6-qpa-plugins qml6-module-qtquick-controls \
    libqt6quick6 libpulse0 libpocketsphinx3 libsoxr0 libxtst6 libcurl4 libarchive13; do
    [[ ",$depends," == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/tolka usr/share/applications/app.tolka.Tolka.desktop \
    usr/share/icons/hicolor/scalable/apps/app.tolka.Tolka.svg usr/share/tolka/tolka-model-catalog.json \
    usr/share/doc/tolka/copyright usr/share/doc/tolka/changelog.gz usr/share/man/man1/tolka.1.gz \
    usr/share/lintian/overrides/tolka; do
    [[ -f $root/$file ]] || fail "the package lacks /$file"
done
# KWin grants fake input (the paste keystroke on Plasma) and its window
# management (the focused window, for the terminal chord) only to the binary
# the entry names by absolute path.
entry=$root/usr/share/applications/app.tolka.Tolka.desktop
grep -qx 'Exec=/usr/bin/tolka' "$entry" || fail "the desktop entry's Exec is not /usr/bin/tolka: $(grep '^Exec' "$entry")"
interfaces=$(sed -n 's/^X-KDE-Wayland-Interfaces=//p' "$entry" | tr ',' '\n')
echo "$interfaces" | grep -qx org_kde_kwin_fake_input || fail "the desktop entry does not ask KWin for fake input"
echo "$interfaces" | grep -qx org_kde_plasma_window_management ||
    fail "the desktop entry does not ask KWin for its window management"
# Nothing but Tolka's own files: no tests, benchmarks or headers.
unexpected=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/tolka$' -e '^./usr/share/applications/' \
    -e '^./usr/share/icons/' -e '^./usr/share/tolka/' -e '^./usr/share/doc/tolka/copyright$' \
    -e '^./usr/share/doc/tolka/changelog.gz$' -e '^./usr/share/man/man1/tolka.1.gz$' \
    -e '^./usr/share/lintian/overrides/tolka$' || true)
[[ -z $unexpected ]] || fail "unexpected files in the package: $unexpected"

export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/config XDG_DATA_HOME=$scratch/home/data
mkdir -p "$HOME"
version=$("$root/usr/bin/tolka" --version)
[[ $version == "tolka $(dpkg-deb -f "$deb" Version)" ]] || fail "tolka --version says '$version'"
# No display or sound server here: diagnose fails those, but finds the
# speech model through the packaged paths.
report=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/tolka" diagnose || true)
grep -q '^ok    speech model' <<<"$report" || fail "diagnose from the package: $report"

# Debian's own checker: every error and warning fails, except the ones the
# package overrides, and an override that no longer matches fails too, so
# none can hide a new fault.
lintian_status=0
lintian --info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
((lintian_status == 0)) || fail "lintian (exit $lintian_status): $(cat "$scratch/lintian.log")"
if grep -E '^[EW]: |unused-override|mismatched-override' "$scratch/lintian.log"; then
    fail "lintian: $(cat "$scratch/lintian.log")"
fi
echo "lintian accepts the package"
# The changelog and the manual page name the version the package has.
version_number=$(dpkg-deb -f "$deb" Version)
gzip -dc "$root/usr/share/doc/tolka/changelog.gz" >"$scratch/changelog"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[[ $changelog_version == "$version_number" ]] ||
    fail "the changelog's latest entry is $changelog_version, the package is $version_number"
man_page=$root/usr/share/man/man1/tolka.1.gz
zcat "$man_page" | grep -q "^\.TH TOLKA 1 .* \"tolka $version_number\"" ||
    fail "the manual page does not name version $version_number: $(zcat "$man_page" | grep '^\.TH')"
MANWIDTH=80 man --warnings -l "$man_page" >"$scratch/man.txt" 2>"$scratch/man.log" || fail "man cannot show the page"
[[ ! -s $scratch/man.log ]] || fail "man warns on the page: $(cat "$scratch/man.log")"
for command in transcribe clean insert diagnose model hotkey toggle paste-last history; do
    grep -q "^ *$command" "$scratch/man.txt" || fail "the manual page does not describe tolka $command"
done

policy=$(apt-cache policy pocketsphinx-en-us 2>/dev/null || true)
if grep -q 'Candidate: [0-9]' <<<"$policy"; then
    apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 \
        || fail "apt cannot install the package: $(cat "$scratch/apt.log")"
    echo "apt resolves every dependency"
else
    echo "no package lists here: apt's resolution not checked"
fi
echo "package ok"
