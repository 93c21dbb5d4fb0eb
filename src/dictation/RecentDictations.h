#pragma once

// The last dictations, newest first, each with its time and whether the
// focused application took it, so a dictation that did not land is not
// lost. At most `capacity`; an older one falls off.
//
// In memory only unless kept: then every change is written at once to one
// JSON file, readable by the user alone (0600) in a directory only they
// can enter, replaced atomically so a crash leaves the old list or the new
// one. Stopping keeping removes the file; a file that cannot be read is
// treated as an empty history. The texts never reach a log.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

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

    // path: the file used while kept. kept: whether to start from it.
    RecentDictations(QString path, bool kept, QObject *parent = nullptr);

    // $XDG_DATA_HOME/tolka/history.json.
    static QString standardPath();

    const QList<RecentDictation> &entries() const { return m_entries; }
    bool isKept() const { return m_kept; }

    void add(const QString &text, bool landed, const QDateTime &time = QDateTime::currentDateTime());
    void clear();
    // Writes the list there now when switched on; removes the file when off.
    void setKept(bool kept);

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

    QString m_path;
    bool m_kept;
    QList<RecentDictation> m_entries;
};

} // namespace tolka
