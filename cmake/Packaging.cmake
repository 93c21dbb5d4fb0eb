# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The Debian package: cpack -G DEB in the build directory (scripts/package.sh)
# makes tolka_<version>_amd64.deb. The libraries Tolka links come from
# dpkg-shlibdeps; what it loads at run time without linking it (the speech
# model, the icon font, Qt's QML modules and platform plugins, and libcurl and
# libarchive, opened with dlopen for downloads and the local language-model
# server) is listed here. libcurl 7.85 is the first with CURLOPT_PROTOCOLS_STR,
# which keeps a request to http and https.
set(CPACK_PACKAGE_NAME tolka)
set(CPACK_PACKAGE_VENDOR "Tolka")
# A placeholder until the project has a mail address of its own; the
# package's lintian override (data/lintian-overrides) says so.
set(CPACK_PACKAGE_CONTACT "Tolka developers <tolka@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "On-device dictation for Linux desktops")
# The long description as dpkg shows it: each line kept under 80 columns,
# as lintian asks.
set(CPACK_PACKAGE_DESCRIPTION "Hold a hotkey in any application, speak, and release: Tolka transcribes
your speech on this machine, cleans it up, pastes it into the focused
application and puts your clipboard back. Nothing leaves the machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "pocketsphinx-en-us, libcurl4 (>= 7.85.0), libarchive13 (>= 3.2.1), fonts-material-design-icons-iconfont, qt6-qpa-plugins, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, qml6-module-qtqml")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_GENERATOR DEB)
include(CPack)
