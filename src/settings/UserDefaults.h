#pragma once

// A typed key-value store for the user's preferences. Values are JSON
// booleans, strings and arrays of strings. Nothing is ever removed.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolka {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value of any type, or nothing when the key is absent.
    virtual std::optional<QJsonValue> object(const QString &key) const = 0;
    // Stores the value; a failure is the store's to log, never the caller's.
    virtual void set(const QString &key, const QJsonValue &value) = 0;

    // The stored string; nothing when absent or of another type.
    std::optional<QString> string(const QString &key) const;
    // The stored array when every element is a string; nothing otherwise.
    std::optional<QStringList> stringArray(const QString &key) const;
};

} // namespace tolka
