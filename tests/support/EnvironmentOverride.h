// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>

#include <optional>
#include <utility>
#include <vector>

namespace tolka::test {

// Variables of the test process set while a fixture's server runs (its
// display, socket or bus address), then put back as they were: unset again
// where they were unset.
class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    ~EnvironmentOverride() { restore(); }
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

    // Sets the variable; the value it had before the first set is the one
    // restore() puts back.
    void set(const char *name, const QByteArray &value);
    void restore();

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace tolka::test
