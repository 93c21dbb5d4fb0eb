#include "hotkey/GlobalHotkeyManager.h"

#include "core/Trace.h"

#include "core/Logging.h"

#include <exception>

namespace tolka {

namespace {

QString boolArg(bool value)
{
    return privateArg(value ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

GlobalHotkeyManager::GlobalHotkeyManager(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)), m_self(std::make_shared<GlobalHotkeyManager *>(this))
{
    Q_ASSERT(m_dependencies.source && m_dependencies.timers && m_dependencies.clock);
}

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
    if (m_isActive)
        return;
    m_isActive = true;

    std::weak_ptr<GlobalHotkeyManager *> weak = m_self;
    m_monitors = m_dependencies.source->install([weak](const ModifierFlagsEvent &event) {
        if (auto self = weak.lock())
            (*self)->handleFlagsChanged(event);
    });

    const bool trusted = m_dependencies.accessibilityTrusted && m_dependencies.accessibilityTrusted();
    qCDebug(hotkeyLog, "start(): globalMonitor=%s localMonitor=%s accessibilityTrusted=%s",
            qUtf8Printable(boolArg(m_monitors.global)), qUtf8Printable(boolArg(m_monitors.local)),
            qUtf8Printable(boolArg(trusted)));
}

void GlobalHotkeyManager::handleFlagsChanged(const ModifierFlagsEvent &event)
{
    const bool functionDown = event.functionKeyDown();
    qCDebug(hotkeyLog, "flagsChanged raw=%s function=%s isFnDown=%s",
            qUtf8Printable(privateArg(QString::number(event.modifierFlags))), qUtf8Printable(boolArg(functionDown)),
            qUtf8Printable(boolArg(m_isFnDown)));

    if (functionDown && !m_isFnDown) {
        trace("hotkey-down");
        m_isFnDown = true;
        const FnPressOutcome outcome = m_recognizer.handlePress(m_dependencies.clock());
        if (outcome.decision == FnGestureAction::HotkeyUp)
            raise(m_onHotkeyUp);
        else if (outcome.decision == FnGestureAction::HotkeyDown)
            raise(m_onHotkeyDown);
        if (outcome.beginHoldConfirmation)
            scheduleHoldConfirmation();
    } else if (!functionDown && m_isFnDown) {
        trace("hotkey-up");
        m_isFnDown = false;
        cancelHoldConfirmation();
        if (m_recognizer.handleRelease(m_dependencies.clock()))
            raise(m_onHotkeyUp);
    }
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
    if (auto self = manager.lock())
        (*self)->confirmHoldIfStillDown();
}

void GlobalHotkeyManager::confirmHoldIfStillDown()
{
    if (!m_isFnDown)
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
