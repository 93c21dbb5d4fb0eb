// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Whether a process holds the master side of a pseudo-terminal: what every
// terminal emulator does for the shell it runs, and what tells a terminal's
// window apart without knowing its name. The process's open files are read
// from /proc/<pid>/fd, where a master opened through /dev/ptmx links to
// /dev/ptmx, or to /dev/pts/ptmx where the terminal opened that node of a
// devpts mount of its own.
//
// Reading another user's /proc/<pid>/fd is refused by the kernel; such a
// process, one that is gone, or a pid of 0 counts as holding none.

#include <QtGlobal>

namespace tolka::procfs {

bool holdsPseudoTerminalMaster(qint64 pid);

} // namespace tolka::procfs
