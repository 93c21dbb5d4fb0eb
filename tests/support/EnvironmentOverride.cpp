// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "EnvironmentOverride.h"

#include <QtGlobal>

#include <algorithm>

namespace tolka::test {

// Only the first set of a name records its earlier value: a variable going from 1 to 2 to 3 still
// restores to 1.
void EnvironmentOverride::set(const char *name, const QByteArray &value)
{
    const bool saved =
        std::any_of(m_saved.cbegin(), m_saved.cend(), [name](const auto &entry) { return entry.first == name; });
    if (!saved) {
        // An empty optional marks a variable that was unset, which is different from one set to an
        // empty value.
        std::optional<QByteArray> previous;
        if (qEnvironmentVariableIsSet(name))
            previous = qgetenv(name);
        m_saved.emplace_back(QByteArray(name), std::move(previous));
    }
    qputenv(name, value);
}

void EnvironmentOverride::restore()
{
    for (const auto &[name, previous] : m_saved) {
        if (previous)
            qputenv(name.constData(), *previous);
        else
            qunsetenv(name.constData());
    }
    // A second restore() then finds nothing to undo.
    m_saved.clear();
}

} // namespace tolka::test
