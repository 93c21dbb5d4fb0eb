// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "readiness/ReadinessManager.h"

#include "core/ThreadAffinity.h"

#include <QPointer>

#include <algorithm>

namespace tolka {

// Runs the readiness checks one at a time, publishes their facts and resumes the coroutines that
// wait for them. Each request takes the next number from m_requested. A check serves the highest
// number given out when it starts, and publishing copies that number to m_published, which
// releases the waiters for it and for lower ones. Slots and resumed waiters may delete the
// manager, so runChecks and publishFacts test a QPointer after such points before they touch a
// member again.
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
struct ReadinessManager::CheckAwaiter {
    ReadinessManager &manager;
    quint64 wanted;

    // A backend that answers at once has published before the caller gets here, so the caller goes
    // on without becoming a waiter.
    bool await_ready() const noexcept { return manager.m_published >= wanted; }
    void await_suspend(std::coroutine_handle<> handle) { manager.m_waiters.push_back({wanted, handle}); }
    void await_resume() const noexcept { }
};

ReadinessManager::ReadinessManager(std::shared_ptr<ReadinessBackend> backend, QObject *parent)
    : QObject(parent), m_backend(std::move(backend))
{
    // With a backend that answers at once, the facts are published inside the constructor, before
    // a slot can be connected, so users must read the properties as well as listen for changes.
    refresh();
}

bool ReadinessManager::allGranted() const
{
    return microphoneStatus() == SimpleStatus::Granted && speechRecognitionStatus() == SimpleStatus::Granted
        && pasteAvailable();
}

bool ReadinessManager::readyForDictation() const
{
    return microphoneStatus() == SimpleStatus::Granted && speechRecognitionStatus() == SimpleStatus::Granted;
}

void ReadinessManager::refresh()
{
    assertOnOwnThread(this);
    requestCheck();
}

quint64 ReadinessManager::requestCheck()
{
    // The number is taken before the loop starts, because the loop reads m_requested to learn what
    // it serves. While check 3 runs, two requests get 4 and 5; the next check serves 5 and so
    // answers both.
    const quint64 number = ++m_requested;
    if (!m_checkRunning)
        runChecks();
    return number;
}

QCoro::Task<> ReadinessManager::refreshed()
{
    assertOnOwnThread(this);
    co_await CheckAwaiter{*this, requestCheck()};
}

QCoro::Task<bool> ReadinessManager::ensureReadyForDictation()
{
    assertOnOwnThread(this);
    if (readyForDictation())
        co_return true;
    co_await refreshed();
    co_return readyForDictation();
}

QCoro::Task<> ReadinessManager::runChecks()
{
    m_checkRunning = true;
    QPointer<ReadinessManager> self(this);
    // This copy keeps the backend alive while its check is pending, even if the manager is deleted
    // meanwhile.
    const auto backend = m_backend;
    for (;;) {
        // Read before the check starts: a later request may need newer facts than this check
        // reads, so it is left to the next round.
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
        // Settled before any signal goes out, so that a slot calling refresh() starts a new loop
        // when this one is ending, and otherwise joins the round that follows.
        m_published = serving;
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
        // Handles are copied out and their entries erased before any is resumed, since a resumed
        // coroutine may wait again and add to m_waiters, which would invalidate an iteration over
        // it.
        for (const Waiter &waiter : m_waiters) {
            if (served(waiter))
                due.push_back(waiter.handle);
        }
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

void ReadinessManager::publishFacts(const ReadinessFacts &facts)
{
    QPointer<ReadinessManager> self(this);
    assignAndNotify(*this, m_soundInput, facts.soundInput, &ReadinessManager::soundInputChanged);
    if (!self)
        return;
    // allGranted depends on both facts, so it is announced after each is stored. A slot that reads
    // it here still sees the previous keystroke fact.
    Q_EMIT allGrantedChanged();
    if (!self)
        return;
    assignAndNotify(*this, m_pasteKeystrokes, facts.pasteKeystrokes, &ReadinessManager::pasteKeystrokesChanged);
    if (!self)
        return;
    Q_EMIT allGrantedChanged();
}

void ReadinessManager::setChecking(bool checking)
{
    assignAndNotify(*this, m_checking, checking, &ReadinessManager::checkingChanged);
}

QCoro::Task<bool> ReadinessManager::requestMicrophonePermission()
{
    assertOnOwnThread(this);
    QPointer<ReadinessManager> self(this);
    co_await refreshed();
    // A manager that is gone by now counts as having no input.
    co_return self && self->soundInput() == SoundInput::Ready;
}

QCoro::Task<bool> ReadinessManager::requestSpeechRecognitionPermission()
{
    assertOnOwnThread(this);
    co_return true;
}

void ReadinessManager::requestAccessibilityPermission()
{
    assertOnOwnThread(this);
    refresh();
}

std::optional<QString> ReadinessManager::openMicrophoneSettings()
{
    assertOnOwnThread(this);
    return m_backend->openSoundSettings();
}

QCoro::Task<> ReadinessManager::requestAll()
{
    assertOnOwnThread(this);
    QPointer<ReadinessManager> self(this);
    co_await requestMicrophonePermission();
    if (!self)
        co_return;
    co_await requestSpeechRecognitionPermission();
    if (!self)
        co_return;
    // This only starts a check; requestAll completes without waiting for its facts.
    requestAccessibilityPermission();
}

} // namespace tolka
