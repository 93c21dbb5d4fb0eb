// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "hotkey/GlobalHotkeyManager.h"

#include "core/Logging.h"
#include "hotkey/HotkeyLog.h"
#include "core/Trace.h"

namespace tolka {

// Merges the edges of all key sources into one up-or-down state and passes only its changes, with
// the current clock time, to the gesture recognizer, whose answers decide which callback runs. A
// first press only starts a wait; the hold begins when that wait ends with the key still down,
// while a double tap starts recording at once. Handlers and waits reach the manager through a weak
// pointer, so those that outlive it do nothing. There is no locking, so everything must run on one
// thread.
GlobalHotkeyManager::GlobalHotkeyManager(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)),
      m_sourceDown(m_dependencies.sources.size(), false),
      m_self(std::make_shared<GlobalHotkeyManager *>(this))
{
    Q_ASSERT(m_dependencies.timers && m_dependencies.clock);
}

// m_self is the last member and so is destroyed first: an edge that a source delivers during its
// own destruction finds the weak pointer expired.
GlobalHotkeyManager::~GlobalHotkeyManager() = default;

void GlobalHotkeyManager::setOnHotkeyDown(std::function<void()> callback)
{
    m_onHotkeyDown = std::move(callback);
}

void GlobalHotkeyManager::setOnHotkeyUp(std::function<void()> callback)
{
    m_onHotkeyUp = std::move(callback);
}

void GlobalHotkeyManager::start()
{
    // A second pass would start every source again and append duplicate statuses.
    if (m_isActive)
        return;
    m_isActive = true;

    std::weak_ptr<GlobalHotkeyManager *> weak = m_self;
    for (std::size_t i = 0; i < m_dependencies.sources.size(); ++i) {
        KeySource &source = *m_dependencies.sources[i];
        const KeySource::StartResult result = source.start([weak, i](HotkeyEdge edge) {
            if (auto self = weak.lock())
                (*self)->handleEdge(i, edge);
        });
        m_statuses.push_back({source.name(), result});
        qCDebug(hotkeyLog, "start(): source=%s works=%s", qUtf8Printable(publicArg(source.name())),
                qUtf8Printable(logArg(result.works)));
    }
    if (m_dependencies.sources.empty())
        qCDebug(hotkeyLog, "start(): no key source");
}

void GlobalHotkeyManager::handleEdge(std::size_t source, HotkeyEdge edge)
{
    if (source >= m_sourceDown.size())
        return;
    const bool down = edge == HotkeyEdge::Pressed;
    const bool wasDown = isHotkeyDown();
    qCDebug(hotkeyLog, "edge source=%s down=%s isHotkeyDown=%s",
            qUtf8Printable(publicArg(m_dependencies.sources[source]->name())), qUtf8Printable(logArg(down)),
            qUtf8Printable(logArg(wasDown)));

    // A repeated edge from the same source changes nothing.
    if (m_sourceDown[source] == down)
        return;
    // With sources A and B, the count goes 1 when A presses (press), 2 when B presses, 1 when A
    // releases, 0 when B releases (release). Dropping repeats above keeps it from drifting or
    // going negative.
    m_sourceDown[source] = down;
    m_downSources += down ? 1 : -1;
    if (!wasDown && isHotkeyDown())
        press();
    else if (wasDown && !isHotkeyDown())
        release();
}

void GlobalHotkeyManager::press()
{
    trace("hotkey-down");
    const FnPressOutcome outcome = m_recognizer.handlePress(m_dependencies.clock());
    // A press can also stop a recording: in toggle mode the recognizer answers HotkeyUp, and the
    // release that follows raises nothing.
    if (outcome.decision == FnGestureAction::HotkeyUp)
        raise(m_onHotkeyUp);
    else if (outcome.decision == FnGestureAction::HotkeyDown)
        raise(m_onHotkeyDown);
    if (outcome.beginHoldConfirmation)
        scheduleHoldConfirmation();
}

void GlobalHotkeyManager::release()
{
    trace("hotkey-up");
    cancelHoldConfirmation();
    if (m_recognizer.handleRelease(m_dependencies.clock()))
        raise(m_onHotkeyUp);
}

void GlobalHotkeyManager::scheduleHoldConfirmation()
{
    cancelHoldConfirmation();
    m_holdConfirmationTask = std::make_shared<HoldConfirmation>();
    runHoldConfirmation(m_self, m_holdConfirmationTask, m_dependencies.timers,
                        std::chrono::duration_cast<std::chrono::milliseconds>(m_recognizer.holdThreshold()));
}

void GlobalHotkeyManager::cancelHoldConfirmation()
{
    // The sleeping coroutine shares this object, so the flag is what ends it; dropping the pointer
    // alone would not.
    if (m_holdConfirmationTask)
        m_holdConfirmationTask->cancelled = true;
    m_holdConfirmationTask.reset();
}

// A static coroutine with everything it touches in its own frame: it may
// resume after the manager is gone, and then must not reach it.
QCoro::Task<> GlobalHotkeyManager::runHoldConfirmation(std::weak_ptr<GlobalHotkeyManager *> manager,
                                                       std::shared_ptr<HoldConfirmation> task,
                                                       std::shared_ptr<Timers> timers, std::chrono::milliseconds delay)
{
    if (manager.expired())
        co_return;
    try {
        co_await timers->sleep(delay);
    } catch (...) {
        // A failed sleep still ends the wait; the checks below decide.
    }
    if (task->cancelled)
        co_return;
    // Destroying the manager does not set the cancelled flag, so this lock is what catches that
    // case.
    if (auto self = manager.lock())
        (*self)->confirmHoldIfStillDown();
}

void GlobalHotkeyManager::confirmHoldIfStillDown()
{
    if (!isHotkeyDown())
        return;
    if (m_recognizer.confirmHold())
        raise(m_onHotkeyDown);
}

void GlobalHotkeyManager::raise(const std::function<void()> &callback)
{
    if (callback)
        callback();
}

} // namespace tolka
