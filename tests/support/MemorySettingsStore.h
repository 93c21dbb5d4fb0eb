// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "settings/SettingsStore.h"

#include <QJsonObject>
#include <QStringList>

namespace tolka::test {

// A user-defaults store in memory that records every write. With failure
// set, every write fails with it and stores nothing.
class MemorySettingsStore final : public SettingsStore {
public:
    explicit MemorySettingsStore(QJsonObject values = {}) : values(std::move(values)) { }

    std::optional<QJsonValue> object(const QString &key) const override
    {
        const auto it = values.constFind(key);
        if (it == values.constEnd())
            return std::nullopt;
        return it.value();
    }
    WriteFailure set(const QString &key, const QJsonValue &value) override
    {
        writes.append(key);
        if (failure)
            return failure;
        values.insert(key, value);
        return std::nullopt;
    }
    void noteUnreadable(const QString &key) override { unreadable.append(key); }

    QJsonObject values;
    QStringList writes;
    QStringList unreadable;
    std::optional<QString> failure;
};

} // namespace tolka::test
