#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages Tolka needs.
#   install-deps.sh          build and runtime packages
#   install-deps.sh --test   those plus what the test suite drives
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

build_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-declarative-dev qt6-declarative-dev-tools
    qcoro-qt6-dev libgl-dev libxkbcommon-dev qt6-qpa-plugins
    libwayland-dev librust-wayland-protocols-dev plasma-wayland-protocols
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
    qml6-module-qtqml
    libx11-dev libxi-dev libxtst-dev libx11-xcb-dev
    libpulse-dev libsoxr-dev libsndfile1-dev
    libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
    libfftw3-dev
    libarchive-dev libcurl4-openssl-dev libicu-dev
    libdnnl-dev ocl-icd-libopencl1
    fonts-material-design-icons-iconfont
)

test_packages=(
    xvfb xauth x11-xserver-utils x11-utils xdotool zenity xclip
    dbus-daemon
    sway wl-clipboard xwayland foot
    kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5 mutter
    konsole
    pulseaudio pulseaudio-utils
    pocketsphinx pocketsphinx-testdata
    sox espeak-ng python3
    curl
    clang libclang-rt-14-dev
    imagemagick
    lintian man-db git
    tint2 openbox xcompmgr
    xterm rxvt-unicode emacs-lucid xfce4-terminal mousepad
    kitty alacritty terminator lxterminal qterminal stterm
    at-spi2-core gnome-terminal gnome-console
    gnome-shell gnome-settings-daemon dconf-service
    # Only recommended by gnome-shell, but a GNOME desktop has it, and GNOME
    # Shell then hands every key to it.
    ibus
)

packages=("${build_packages[@]}")
if [[ "${1:-}" == "--test" ]]; then
    packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
