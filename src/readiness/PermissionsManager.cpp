/*
 * Runs the readiness checks one after another in a coroutine loop and publishes their facts. Each
 * request takes a number; the loop notes the highest one before it reads, and after publishing it
 * resumes the waiters whose numbers are covered. Signal handlers and resumed waiters may make new
 * requests or delete the manager, so the loop tests a QPointer after such steps before it touches
 * a member.
 */
#include "readiness/PermissionsManager.h"

#include <QPointer>

#include <algorithm>

namespace tolka {

SimpleStatus microphoneStatusFor(SoundInput input)
{
    switch (input) {
    case SoundInput::Ready:
        return SimpleStatus::Granted;
    case SoundInput::Missing:
        return SimpleStatus::Denied;
    case SoundInput::Unknown:
        break;
    }
    return SimpleStatus::NotDetermined;
}

// Suspends until the check with the wanted number has been published. A
// waiter left when the manager goes away is never resumed.
struct PermissionsManager::CheckAwaiter {
    PermissionsManager &manager;
    quint64 wanted;

    // Does not suspend when the backend answered at once, since the facts were then published
    // inside requestCheck().
    bool await_ready() const noexcept { return manager.m_published >= wanted; }
    void await_suspend(std::coroutine_handle<> handle) { manager.m_waiters.push_back({wanted, handle}); }
    void await_resume() const noexcept {}
};

PermissionsManager::PermissionsManager(std::shared_ptr<PermissionBackend> backend, QObject *parent)
    : ObservableObject(parent), m_backend(std::move(backend))
{
    refresh();
}

bool PermissionsManager::allGranted() const
{
    return microphoneStatus() == SimpleStatus::Granted && speechRecognitionStatus() == SimpleStatus::Granted
        && accessibilityGranted();
}

bool PermissionsManager::readyForDictation() const
{
    return microphoneStatus() == SimpleStatus::Granted && speechRecognitionStatus() == SimpleStatus::Granted;
}

void PermissionsManager::refresh()
{
    requestCheck();
}

quint64 PermissionsManager::requestCheck()
{
    // While a check serves request 1, two more calls return 2 and 3; the loop's next round serves
    // both.
    const quint64 number = ++m_requested;
    // The returned task is dropped on purpose: the coroutine starts at once and goes on without
    // it.
    if (!m_checkRunning)
        runChecks();
    return number;
}

QCoro::Task<> PermissionsManager::refreshed()
{
    co_await CheckAwaiter{*this, requestCheck()};
}

QCoro::Task<bool> PermissionsManager::ensureReadyForDictation()
{
    if (readyForDictation())
        co_return true;
    co_await refreshed();
    co_return readyForDictation();
}

QCoro::Task<> PermissionsManager::runChecks()
{
    m_checkRunning = true;
    QPointer<PermissionsManager> self(this);
    // The copy in the coroutine keeps the backend alive if the manager is deleted during a check.
    const auto backend = m_backend;
    for (;;) {
        // Taken before the backend is asked, so a request that arrives while it reads is not
        // counted as served by facts that may predate it.
        const quint64 serving = m_requested;
        auto check = backend->check();
        // A backend that answers at once leaves nothing to show meanwhile.
        if (!check.isReady() && !m_checking) {
            setChecking(true);
            if (!self)
                co_return;
        }
        const ReadinessFacts facts = co_await std::move(check);
        if (!self)
            co_return;
        m_published = serving;
        // Decided before anything is announced. With no newer request the running flag is cleared
        // first, so a request from a signal handler starts a loop of its own; if it were cleared
        // later, that request would be numbered but not served. Otherwise this loop keeps the flag
        // and goes round again.
        const bool another = m_requested > serving;
        if (!another)
            m_checkRunning = false;
        publishFacts(facts);
        if (!self)
            co_return;
        // A refresh made while the facts were announced may have started a
        // check of its own, which is still to be shown.
        if (!m_checkRunning && m_checking) {
            setChecking(false);
            if (!self)
                co_return;
        }

        // Resumed here, on this thread, and in the order they came.
        std::vector<std::coroutine_handle<>> due;
        const auto served = [serving](const Waiter &waiter) { return waiter.wanted <= serving; };
        for (const Waiter &waiter : m_waiters) {
            if (served(waiter))
                due.push_back(waiter.handle);
        }
        // Removed before any is resumed, because a resumed coroutine may wait again and change the
        // list.
        std::erase_if(m_waiters, served);
        for (std::coroutine_handle<> handle : due) {
            if (!self)
                co_return;
            handle.resume();
        }
        // A refresh while the waiters ran may have started its own check.
        if (!self || !another)
            co_return;
    }
}

void PermissionsManager::publishFacts(const ReadinessFacts &facts)
{
    QPointer<PermissionsManager> self(this);
    publish(m_soundInput, facts.soundInput, &PermissionsManager::soundInputChanged);
    if (!self)
        return;
    // allGranted is computed from both facts, so it is announced after each is stored; at this
    // point it still combines the new sound input with the old keystrokes.
    Q_EMIT allGrantedChanged();
    if (!self)
        return;
    publish(m_pasteKeystrokes, facts.pasteKeystrokes, &PermissionsManager::pasteKeystrokesChanged);
    if (!self)
        return;
    Q_EMIT allGrantedChanged();
}

void PermissionsManager::setChecking(bool checking)
{
    publish(m_checking, checking, &PermissionsManager::checkingChanged);
}

QCoro::Task<bool> PermissionsManager::requestMicrophonePermission()
{
    QPointer<PermissionsManager> self(this);
    co_await refreshed();
    co_return self && self->soundInput() == SoundInput::Ready;
}

QCoro::Task<bool> PermissionsManager::requestSpeechRecognitionPermission()
{
    co_return true;
}

void PermissionsManager::requestAccessibilityPermission()
{
    refresh();
}

std::optional<QString> PermissionsManager::openMicrophoneSettings()
{
    return m_backend->openSoundSettings();
}

} // namespace tolka
