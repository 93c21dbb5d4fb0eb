// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/xdg/FileChangeWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace tolka {

// Construction by itself reports nothing: the first watches are set before the signals are
// connected, and only a watcher event starts the timer.
FileChangeWatch::FileChangeWatch(QString path, std::function<void()> changed, QObject *parent)
    : QObject(parent),
      m_path(std::move(path)),
      m_changed(std::move(changed)),
      m_watcher(new QFileSystemWatcher(this)),
      m_quiet(new QTimer(this))
{
    m_quiet->setSingleShot(true);
    m_quiet->setInterval(quietMs);
    connect(m_quiet, &QTimer::timeout, this, [this] {
        if (m_changed)
            m_changed();
    });
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    m_watcher->addPath(folder);
    rewatch();
    auto onEvent = [this] {
        rewatch();
        // Starting a running timer restarts it, so events at 0, 100 and 200 ms give one call at
        // about 350 ms.
        m_quiet->start();
    };
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, onEvent);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, onEvent);
}

FileChangeWatch::~FileChangeWatch() = default;

void FileChangeWatch::rewatch()
{
    // The path may now name a new inode; watch that one.
    if (m_watcher->files().contains(m_path))
        m_watcher->removePath(m_path);
    // A missing file gets no watch of its own; the folder's watch reports its creation, and that
    // event comes back here to add one.
    if (QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
}

} // namespace tolka
