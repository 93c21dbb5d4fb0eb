// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Tells when a file was changed by someone else: written in place, replaced
// by a rename (as editors and our own atomic writes do), created or
// removed. inotify watches an inode, so a watch on the file alone ends with
// the first rename over it; the folder is watched too, and the file's watch
// is put back after each change. Bursts of events (an editor's save is
// several) are told once, after a short quiet time. Runs on the thread that
// made it.

#include <QObject>
#include <QString>

#include <functional>

class QFileSystemWatcher;
class QTimer;

namespace tolka {

class FileChangeWatch : public QObject {
    Q_OBJECT

public:
    // The folder is created when missing, so a file made later is seen.
    FileChangeWatch(QString path, std::function<void()> changed, QObject *parent = nullptr);
    ~FileChangeWatch() override;

    static constexpr int quietMs = 150;

private:
    void rewatch();

    QString m_path;
    std::function<void()> m_changed;
    QFileSystemWatcher *m_watcher;
    QTimer *m_quiet;
};

} // namespace tolka
