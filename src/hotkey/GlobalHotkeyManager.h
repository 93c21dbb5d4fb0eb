// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Watches the hotkey in every application and raises onHotkeyDown when a
// recording is to start and onHotkeyUp when it is to stop. Takes the edges
// of one or more key sources (the keyboard, the D-Bus control interface):
// the hotkey is down while any source holds it down, so a press from a
// second source while the first holds the key is only a repeat. Feeds the
// resulting presses and releases to a FnGestureRecognizer and runs the
// hold-confirmation timer. Confined to the main thread; it only observes.

#include "core/Timers.h"
#include "hotkey/BootTimeClock.h"
#include "hotkey/FnGestureRecognizer.h"
#include "hotkey/HotkeyMonitor.h"
#include "hotkey/KeySource.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace tolka {

class GlobalHotkeyManager final : public HotkeyMonitor {
public:
    struct Dependencies {
        std::vector<std::unique_ptr<KeySource>> sources;
        std::shared_ptr<Timers> timers = systemTimers();
        std::function<BootTimeInstant()> clock = &BootTimeClock::now;
    };

    // What start() found of one source.
    struct SourceStatus {
        QString name;
        KeySource::StartResult result;
    };

    explicit GlobalHotkeyManager(Dependencies dependencies);
    ~GlobalHotkeyManager() override;
    GlobalHotkeyManager(const GlobalHotkeyManager &) = delete;
    GlobalHotkeyManager &operator=(const GlobalHotkeyManager &) = delete;

    void setOnHotkeyDown(std::function<void()> callback) override;
    void setOnHotkeyUp(std::function<void()> callback) override;
    void start() override;

    // One edge from the source at this index of Dependencies::sources.
    void handleEdge(std::size_t source, HotkeyEdge edge);

    bool isActive() const { return m_isActive; }
    bool isHotkeyDown() const { return m_downSources > 0; }
    // In the order of Dependencies::sources; empty before start().
    const std::vector<SourceStatus> &sourceStatuses() const { return m_statuses; }
    const FnGestureRecognizer &recognizer() const { return m_recognizer; }

private:
    struct HoldConfirmation {
        bool cancelled = false;
    };

    void press();
    void release();
    void scheduleHoldConfirmation();
    void cancelHoldConfirmation();
    static QCoro::Task<> runHoldConfirmation(std::weak_ptr<GlobalHotkeyManager *> manager,
                                             std::shared_ptr<HoldConfirmation> task, std::shared_ptr<Timers> timers,
                                             std::chrono::milliseconds delay);
    void confirmHoldIfStillDown();
    static void raise(const std::function<void()> &callback);

    Dependencies m_dependencies;
    std::vector<SourceStatus> m_statuses;
    // Per source: whether it holds the hotkey down.
    std::vector<bool> m_sourceDown;
    int m_downSources = 0;
    bool m_isActive = false;
    FnGestureRecognizer m_recognizer;
    std::shared_ptr<HoldConfirmation> m_holdConfirmationTask;
    std::function<void()> m_onHotkeyDown;
    std::function<void()> m_onHotkeyUp;
    // What the sources' handlers and the hold timer hold weakly.
    std::shared_ptr<GlobalHotkeyManager *> m_self;
};

} // namespace tolka
