#pragma once

// Watches the hotkey in every application and raises onHotkeyDown when a
// recording is to start and onHotkeyUp when it is to stop. Reduces the
// source's modifier events to the hotkey going down and up, feeds those to a
// FnGestureRecognizer, and runs the hold-confirmation timer. Confined to the
// main thread; it only observes the keyboard.

#include "core/Timers.h"
#include "hotkey/ContinuousClock.h"
#include "hotkey/FnGestureRecognizer.h"
#include "hotkey/HotkeyMonitor.h"
#include "hotkey/ModifierEventSource.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace tolka {

class GlobalHotkeyManager final : public HotkeyMonitor {
public:
    struct Dependencies {
        std::unique_ptr<ModifierEventSource> source;
        std::shared_ptr<Timers> timers = systemTimers();
        std::function<ContinuousInstant()> clock = &ContinuousClock::now;
        // Only reported in the start line; empty reports false.
        std::function<bool()> accessibilityTrusted;
    };

    explicit GlobalHotkeyManager(Dependencies dependencies);
    ~GlobalHotkeyManager() override;
    GlobalHotkeyManager(const GlobalHotkeyManager &) = delete;
    GlobalHotkeyManager &operator=(const GlobalHotkeyManager &) = delete;

    void setOnHotkeyDown(std::function<void()> callback) override;
    void setOnHotkeyUp(std::function<void()> callback) override;
    void start() override;

    // One modifier-flags-changed event.
    void handleFlagsChanged(const ModifierFlagsEvent &event);

    bool isActive() const { return m_isActive; }
    bool isFnDown() const { return m_isFnDown; }
    ModifierEventSource::Monitors monitors() const { return m_monitors; }
    const FnGestureRecognizer &recognizer() const { return m_recognizer; }

private:
    struct HoldConfirmation {
        bool cancelled = false;
    };

    void scheduleHoldConfirmation();
    void cancelHoldConfirmation();
    static QCoro::Task<> runHoldConfirmation(std::weak_ptr<GlobalHotkeyManager *> manager,
                                             std::shared_ptr<HoldConfirmation> task, std::shared_ptr<Timers> timers,
                                             std::chrono::milliseconds delay);
    void confirmHoldIfStillDown();
    static void raise(const std::function<void()> &callback);

    Dependencies m_dependencies;
    ModifierEventSource::Monitors m_monitors;
    bool m_isActive = false;
    bool m_isFnDown = false;
    FnGestureRecognizer m_recognizer;
    std::shared_ptr<HoldConfirmation> m_holdConfirmationTask;
    std::function<void()> m_onHotkeyDown;
    std::function<void()> m_onHotkeyUp;
    // What the source's handler and the hold timer hold weakly.
    std::shared_ptr<GlobalHotkeyManager *> m_self;
};

} // namespace tolka
