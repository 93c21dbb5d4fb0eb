// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The readiness facts as Linux gives them. Linux asks no consent for a
// microphone or for synthetic keys, so each fact states whether the thing
// works:
// - sound input: the sound server's answer about its default source (see
//   PulseProbe.h); no answer is Unknown, not Missing, since at login the
//   server may come up after Tolka.
// - paste keystrokes: an X display is reachable and offers XTest.
// Both are read on a pool thread: the probe may wait out its bound, and
// opening a display may wait on a slow X server.
// The sound settings are the desktop's own tool when one is installed.

#include "readiness/ReadinessBackend.h"
#include "platform/pulse/PulseProbe.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tolka {

// What the Privacy tab says when no sound settings tool is installed.
inline const QString soundSettingsMissingMessage = QStringLiteral(
    "No sound settings tool is installed. Install pavucontrol (apt install pavucontrol) to choose "
    "and unmute the microphone.");

class LinuxReadinessBackend final : public ReadinessBackend {
public:
    // The facts, replaceable for tests. soundServer and pasteKeystrokes run
    // on a pool thread, one check at a time.
    struct Facts {
        std::function<SoundServerState()> soundServer;
        std::function<PasteKeystrokes()> pasteKeystrokes;
        // The path of an installed program, or empty.
        std::function<QString(const QString &)> findProgram;
        std::function<void(const QString &program, const QStringList &arguments)> launch;
        // XDG_CURRENT_DESKTOP.
        QString currentDesktop;
    };
    static Facts systemFacts();

    explicit LinuxReadinessBackend(Facts facts = systemFacts());

    QCoro::Task<ReadinessFacts> check() override;
    std::optional<QString> openSoundSettings() override;

private:
    Facts m_facts;
};

SoundInput soundInputFor(SoundServerState state);

// Whether this process can post the paste keystroke on the X display named
// by DISPLAY. Blocks while the display is opened.
PasteKeystrokes x11PasteKeystrokes();

} // namespace tolka
