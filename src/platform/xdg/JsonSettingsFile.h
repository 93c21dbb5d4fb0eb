// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The user-defaults store as a JSON object in one file, normally
// $XDG_CONFIG_HOME/tolka/settings.json. Every write replaces the file
// atomically (a temporary file renamed over it) with mode 0600, and keeps
// the keys this program does not know. A failed write is logged and
// reported; the file on disk and the values this store serves both stay as
// they were. Temporary files that a killed writer left beside it are
// removed on load.
//
// Nothing the user had is lost to a default. A file that is not a JSON
// object loads as an empty store, and so does one that cannot be read or is
// not a regular file (a FIFO, a directory); either is kept aside as
// settings.json.bad (or .bad.2, ...: an earlier copy is never overwritten)
// before the first write replaces it. So is the file before a write
// replaces a value that noteUnreadable() named.
//
// reload() reads the file again after someone edited it. A file that is
// gone, unreadable or not a JSON object (an edit saved half-way) changes no
// value this store serves; a broken one is still kept aside before the next
// write replaces it.

#include "settings/SettingsStore.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

namespace tolka {

class JsonSettingsFile final : public SettingsStore {
public:
    explicit JsonSettingsFile(QString path);

    // $XDG_CONFIG_HOME/tolka/settings.json, or ~/.config/tolka/settings.json.
    static QString standardPath();

    std::optional<QJsonValue> object(const QString &key) const override;
    WriteFailure set(const QString &key, const QJsonValue &value) override;
    void noteUnreadable(const QString &key) override;
    void reload() override;

    const QString &path() const { return m_path; }
    // Why the file could not be used at load, when it could not.
    const std::optional<QString> &loadProblem() const { return m_loadProblem; }
    // The keys noteUnreadable() named since the file was last loaded.
    const QSet<QString> &unreadableKeys() const { return m_unreadableKeys; }

private:
    // What is on disk, as far as a write must care.
    enum class OnDisk {
        Usable,
        // A regular file that is not a JSON object: copied aside.
        Malformed,
        // Unreadable or not a regular file: moved aside, since copying
        // needs reading (and reading a FIFO blocks).
        Unreadable,
    };

    // Reads the file; false when it gave no JSON object.
    bool load();
    WriteFailure keepAside(bool move);
    WriteFailure write();

    QString m_path;
    QJsonObject m_values;
    OnDisk m_onDisk = OnDisk::Usable;
    QSet<QString> m_unreadableKeys;
    std::optional<QString> m_loadProblem;
};

} // namespace tolka
