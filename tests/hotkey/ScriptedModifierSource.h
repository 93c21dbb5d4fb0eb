#pragma once

// A modifier-event source driven by the test: a script of timed events,
// played against ManualTimers so that the manager's clock and its hold timer
// see the script's times. Script text: space-separated steps "MASK@TIME",
// where MASK is "-" (nothing down) or modifier names joined by '+' ("fn",
// "shift", "control", "fn+shift") and TIME is in milliseconds. A step
// "end@TIME" only moves time.

#include "hotkey/ModifierEventSource.h"

#include "ManualTimers.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tolka::test {

class ScriptedModifierSource final : public ModifierEventSource {
public:
    struct Step {
        std::chrono::milliseconds at{0};
        // Absent: only move time.
        std::optional<quint64> flags;
    };

    explicit ScriptedModifierSource(Monitors offered = {true, true}) : m_offered(offered) {}

    Monitors install(Handler handler) override;

    // Delivers one event now, as the platform would.
    void send(quint64 flags);
    // Moves time to each step's instant, then delivers its event.
    void play(const QString &script, ManualTimers &timers);

    static std::vector<Step> parse(const QString &script);

    int installCount() const { return m_installCount; }

private:
    Monitors m_offered;
    Handler m_handler;
    int m_installCount = 0;
};

} // namespace tolka::test
