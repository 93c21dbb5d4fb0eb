# SPDX-FileCopyrightText: 2027 The Tolka developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Run at install time (see CMakeLists.txt): writes the desktop entry with
# Exec set to the absolute path of the installed binary.
file(READ "${TOLKA_DESKTOP_SOURCE}" entry)
string(REPLACE "\nExec=tolka\n" "\nExec=${CMAKE_INSTALL_PREFIX}/${TOLKA_BINDIR}/tolka\n" entry "${entry}")
file(WRITE "${TOLKA_DESKTOP_OUTPUT}" "${entry}")
