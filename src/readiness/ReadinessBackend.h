// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Where the readiness facts come from: one backend per desktop platform.

#include "readiness/ReadinessFacts.h"

#include <QString>

#include <optional>

#include <QCoroTask>

namespace tolka {

class ReadinessBackend {
public:
    virtual ~ReadinessBackend() = default;

    // Reads every fact afresh. Never blocks the calling thread, which is the
    // GUI thread: a backend whose facts take blocking calls makes them on a
    // pool thread. A manager runs one check at a time.
    virtual QCoro::Task<ReadinessFacts> check() = 0;

    // Opens the desktop's sound settings, where an input is chosen or
    // unmuted. When none are installed, opens nothing and says what to
    // install.
    virtual std::optional<QString> openSoundSettings() = 0;
};

} // namespace tolka
