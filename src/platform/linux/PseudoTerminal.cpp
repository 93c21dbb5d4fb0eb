// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/linux/PseudoTerminal.h"

#include <QByteArray>
#include <QByteArrayView>

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace tolka::procfs {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

bool isPtmx(QByteArrayView target)
{
    return target == QByteArrayView("/dev/ptmx") || target == QByteArrayView("/dev/pts/ptmx");
}

} // namespace

// Looks at one descriptor link after another and stops at the first master.
bool holdsPseudoTerminalMaster(qint64 pid)
{
    if (pid <= 0)
        return false;
    const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
    const std::unique_ptr<DIR, DirCloser> dir(opendir(fdDir.constData()));
    if (!dir)
        return false;
    char target[64];
    while (const dirent *entry = readdir(dir.get())) {
        // Skips "." and ".."; the other entries are descriptor numbers.
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = fdDir + '/' + entry->d_name;
        const ssize_t length = readlink(link.constData(), target, sizeof target);
        // readlink adds no terminator, so the length bounds the view. A result that fills all 64
        // bytes may be cut short and is passed over; the longest path sought has 13. A descriptor
        // closed since the listing gives -1 and is skipped too.
        if (length > 0 && size_t(length) < sizeof target && isPtmx(QByteArrayView(target, length)))
            return true;
    }
    return false;
}

} // namespace tolka::procfs
