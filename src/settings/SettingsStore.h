// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A typed key-value store for the user's preferences. Values are JSON
// booleans, strings and arrays of strings. Nothing is ever removed.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolka {

// Why a write did not reach the store; nothing when it did.
using WriteFailure = std::optional<QString>;

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored value of any type, or nothing when the key is absent.
    virtual std::optional<QJsonValue> object(const QString &key) const = 0;
    // Stores the value. On failure the store keeps what it held before,
    // for this key as for every other.
    virtual WriteFailure set(const QString &key, const QJsonValue &value) = 0;
    // The value under the key is there but could not be read as its type.
    // The store keeps a copy of what it holds before a write replaces it,
    // so the user's value is not lost to a default.
    virtual void noteUnreadable(const QString &key) = 0;
    // Reads the store again, after another program changed it. A store
    // that nothing else can change has nothing to do.
    virtual void reload() { }

    // The stored string; nothing when absent or of another type.
    std::optional<QString> string(const QString &key) const;
    // The stored array when every element is a string; nothing otherwise.
    std::optional<QStringList> stringArray(const QString &key) const;
};

} // namespace tolka
