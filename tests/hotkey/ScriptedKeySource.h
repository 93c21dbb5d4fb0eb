// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Key sources driven by the test: a script of timed edges, played against
// ManualTimers so that the manager's clock and its hold timer see the
// script's times. Script text: space-separated steps "[SOURCE:]EDGE@TIME",
// where EDGE is "down" or "up", SOURCE names the source (the first one when
// left out) and TIME is in milliseconds. A step "end@TIME" only moves time.

#include "hotkey/KeySource.h"

#include "ManualTimers.h"

#include <QString>

#include <vector>

namespace tolka::test {

class ScriptedKeySource final : public KeySource {
public:
    explicit ScriptedKeySource(QString name = QStringLiteral("scripted"), StartResult offered = {true, {}})
        : m_name(std::move(name)), m_offered(std::move(offered))
    { }

    QString name() const override { return m_name; }
    StartResult start(EdgeHandler handler) override;

    // Delivers one edge now, as a backend would.
    void send(HotkeyEdge edge);

    int startCount() const { return m_startCount; }

private:
    QString m_name;
    StartResult m_offered;
    EdgeHandler m_handler;
    int m_startCount = 0;
};

// Moves time to each step's instant, then delivers its edge through the
// source it names.
void playScript(const QString &script, ManualTimers &timers, const std::vector<ScriptedKeySource *> &sources);

} // namespace tolka::test
