// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The readiness facts in a Wayland session. The sound input comes from the
// backend given (the sound server is the same under any display server);
// the paste keystrokes are ready when the compositor has accepted Tolka's
// virtual keyboard and offers data-control for the clipboard, since the
// paste needs both. Where it does not, the paste falls back to the other
// backend (see SessionChoice.h) and the given backend's fact stands; when
// that says no too, the compositor's reason is given. Both are known on the GUI thread without a blocking
// call: the connection already has the compositor's answers, or the check
// awaits them, bounded.

#include "readiness/ReadinessBackend.h"

#include <chrono>
#include <memory>

namespace tolka::wayland {

class WaylandSession;

// The fact from what the compositor said: keyboardProblem is empty when the
// virtual keyboard is ready, else why not.
PasteKeystrokes waylandPasteKeystrokes(const QString &keyboardProblem, bool dataControlOffered);

class WaylandReadinessBackend final : public ReadinessBackend {
public:
    WaylandReadinessBackend(std::shared_ptr<WaylandSession> session, std::shared_ptr<ReadinessBackend> soundSide,
                            std::chrono::milliseconds compositorBound = std::chrono::seconds(2));

    QCoro::Task<ReadinessFacts> check() override;
    std::optional<QString> openSoundSettings() override;

private:
    std::shared_ptr<WaylandSession> m_session;
    std::shared_ptr<ReadinessBackend> m_soundSide;
    std::chrono::milliseconds m_compositorBound;
};

} // namespace tolka::wayland
