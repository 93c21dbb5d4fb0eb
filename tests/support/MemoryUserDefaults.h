/*
 * Keeps settings in a public JSON object that tests can fill beforehand or inspect, while set()
 * also logs each key in call order, repeats included.
 */
#pragma once

#include "settings/UserDefaults.h"

#include <QJsonObject>
#include <QStringList>

namespace tolka::test {

// A user-defaults store in memory that records every write.
class MemoryUserDefaults final : public UserDefaults {
public:
    explicit MemoryUserDefaults(QJsonObject values = {}) : values(std::move(values)) {}

    std::optional<QJsonValue> object(const QString &key) const override
    {
        // A stored JSON null comes back as a value; nullopt means the key is absent.
        const auto it = values.constFind(key);
        if (it == values.constEnd())
            return std::nullopt;
        return it.value();
    }
    void set(const QString &key, const QJsonValue &value) override
    {
        values.insert(key, value);
        writes.append(key);
    }

    QJsonObject values;
    QStringList writes;
};

} // namespace tolka::test
