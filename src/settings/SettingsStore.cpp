// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "settings/SettingsStore.h"

#include <QJsonArray>

namespace tolka {

// Narrows the untyped value from object() to a string or a list of strings. An absent key and a
// value of the wrong type give the same empty result, so a caller that must tell them apart asks
// object() as well.
std::optional<QString> SettingsStore::string(const QString &key) const
{
    const auto value = object(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<QStringList> SettingsStore::stringArray(const QString &key) const
{
    const auto value = object(key);
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue &element : value->toArray()) {
        // One element of another type rejects the whole array, while an empty array gives an empty
        // list.
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

} // namespace tolka
