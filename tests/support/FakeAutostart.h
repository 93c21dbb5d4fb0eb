// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The desktop's launch-at-login facility, in memory: it starts disabled,
// records each call, and fails every call with the set failure, if any.

#include "settings/AutostartService.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolka::test {

class FakeAutostart final : public AutostartService {
public:
    bool enabled = false;
    std::optional<QString> failure;
    QStringList calls;

    bool isEnabled() override { return enabled; }
    std::optional<QString> registerItem() override
    {
        calls << QStringLiteral("register");
        if (!failure)
            enabled = true;
        return failure;
    }
    std::optional<QString> unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        if (!failure)
            enabled = false;
        return failure;
    }
};

} // namespace tolka::test
