// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the General tab needs from the language-model cleanup: its last known
// availability, read without blocking, and a way to ask again now.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tolka {

struct CleanupAvailability {
    // Nothing when the model is usable; otherwise the message to show.
    std::function<std::optional<QString>()> availabilityMessage;
    // Checks again; availabilityMessage() has the answer once it completes.
    std::function<QCoro::Task<>()> probeNow;
};

} // namespace tolka
