// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The last dictations, newest first, each with its time and whether the
// focused application took it, so a dictation that did not land is not
// lost. At most `capacity`; an older one falls off.
//
// In memory only unless kept: then every change is written to one JSON
// file, readable by the user alone (0600) in a directory only they can
// enter, replaced atomically so a crash leaves the old list or the new
// one. Stopping keeping removes the file. A file that cannot be used (not
// a JSON array, not UTF-8, too large, a FIFO or a device in its place) is
// kept as history.json.bad, private, replacing an older one, with one
// warning in the log, and the list starts empty; when it cannot be kept,
// nothing is written over it. The texts never reach a log.
//
// The file is written on a thread of its own: committing it syncs it to
// disk, which can take a long while on a busy disk, and the GUI thread
// meanwhile serves the paste. One write runs at a time, and a change made
// while one runs replaces any change still waiting, so the file only ever
// moves on to a newer list. Destroying the object waits for the last one.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace tolka {

struct RecentDictation {
    QString text;
    QDateTime time;
    bool landed = false;
    friend bool operator==(const RecentDictation &, const RecentDictation &) = default;
};

class RecentDictations : public QObject {
    Q_OBJECT

public:
    static constexpr int capacity = 20;

    // Replaces the file at path with json, atomically; logs and returns
    // false when it cannot. Runs on the writing thread.
    using FileWriter = std::function<bool(const QString &path, const QByteArray &json)>;

    // path: the file used while kept. kept: whether to start from it.
    // writer: how the file is written, writeFile unless a test slows it.
    RecentDictations(QString path, bool kept, QObject *parent = nullptr);
    RecentDictations(QString path, bool kept, FileWriter writer, QObject *parent = nullptr);
    ~RecentDictations() override;

    static bool writeFile(const QString &path, const QByteArray &json);

    // $XDG_DATA_HOME/tolka/history.json.
    static QString standardPath();

    const QList<RecentDictation> &entries() const { return m_entries; }
    bool isKept() const { return m_kept; }

    void add(const QString &text, bool landed, const QDateTime &time = QDateTime::currentDateTime());
    void clear();
    // Writes the list there now when switched on; removes the file when off.
    void setKept(bool kept);
    // Blocks until every change so far is on disk or has failed to get
    // there: for quitting and for tests, never during a dictation.
    void waitForSaved();

    // The form the file holds: a JSON array of {"text", "time" (ISO 8601
    // with milliseconds and offset), "landed"}, newest first. Reading skips
    // malformed entries and keeps at most `capacity`.
    static QByteArray toJson(const QList<RecentDictation> &entries);
    static QList<RecentDictation> fromJson(const QByteArray &json);

Q_SIGNALS:
    void changed();

private:
    void load();
    void save();

    struct Pending;
    // On the writing thread: writes the newest list, if one waits.
    static void writeNewest(Pending &pending);

    QString m_path;
    bool m_kept;
    // The file was unusable and could not be kept aside: writing would
    // destroy it.
    bool m_unsaveable = false;
    QList<RecentDictation> m_entries;
    // Shared with the writing thread.
    std::shared_ptr<Pending> m_pending;
    QThreadPool m_writer;
};

} // namespace tolka
