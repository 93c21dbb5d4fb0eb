#pragma once

// The user-defaults store as a JSON object in one file, normally
// $XDG_CONFIG_HOME/tolka/settings.json. Every write replaces the file
// atomically (a temporary file renamed over it) with mode 0600, and keeps
// the keys this program does not know. A file that is not a JSON object
// loads as an empty store and is copied aside as settings.json.bad before
// the first write replaces it. A failed write is logged; the file on disk
// stays as it was. Temporary files that a killed writer left beside it are
// removed on load.

#include "settings/UserDefaults.h"

#include <QJsonObject>
#include <QString>

namespace tolka {

class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(QString path);

    // $XDG_CONFIG_HOME/tolka/settings.json, or ~/.config/tolka/settings.json.
    static QString standardPath();

    std::optional<QJsonValue> object(const QString &key) const override;
    void set(const QString &key, const QJsonValue &value) override;

    const QString &path() const { return m_path; }
    // Whether the last write reached the disk.
    bool lastWriteSucceeded() const { return m_lastWriteSucceeded; }

private:
    bool preserveMalformedFile();
    bool write();

    QString m_path;
    QJsonObject m_values;
    bool m_malformedOnDisk = false;
    bool m_lastWriteSucceeded = true;
};

} // namespace tolka
