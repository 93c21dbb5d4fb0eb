// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "dictation/TolkaCoordinator.h"

#include "core/Logging.h"
#include "dictation/DictationLog.h"
#include "settings/TolkaSettings.h"
#include "core/ThreadAffinity.h"
#include "core/Trace.h"
#include "hotkey/HotkeyMonitor.h"
#include "readiness/ReadinessManager.h"
#include "audio/AudioInput.h"
#include "audio/RecorderError.h"
#include "dictation/DictationRecording.h"
#include "speech/TranscriptionService.h"
#include "insertion/TextInsertionService.h"
#include "cleanup/TranscriptCleaner.h"
#include "dictation/OverlayPresenter.h"
#include "dictation/RecentDictations.h"

#include <QPointer>

namespace tolka {

namespace {

// Stands in until the user interface supplies the real card.
class NoOverlay final : public OverlayPresenter {
public:
    void show() override { }
    void hide() override { }
};

} // namespace

TolkaCoordinator::TolkaCoordinator(Services services, QObject *parent)
    : QObject(parent),
      m_readiness(services.readiness),
      m_settings(services.settings),
      m_audioInput(std::move(services.audioInput)),
      m_transcriptionService(std::move(services.transcriptionService)),
      m_hotkeyManager(std::move(services.hotkeyManager)),
      m_textCleanupService(std::move(services.textCleanupService)),
      m_insertionService(std::move(services.insertionService)),
      m_makeOverlay(std::move(services.makeOverlay)),
      m_timers(services.timers ? std::move(services.timers) : systemTimers()),
      m_localeIdentifier(std::move(services.localeIdentifier)),
      m_recentDictations(services.recentDictations),
      m_state(TolkaState::idle())
{
    Q_ASSERT(m_readiness && m_settings && m_audioInput && m_transcriptionService && m_hotkeyManager
             && m_textCleanupService && m_insertionService && m_localeIdentifier);

    // Views of the coordinator also redraw when a permission or a setting
    // changes.
    QPointer<TolkaCoordinator> self(this);
    auto forward = [self] {
        if (self)
            Q_EMIT self->changed();
    };
    m_forwardedChanges.push_back(subscribe(*m_readiness, forward));
    m_forwardedChanges.push_back(subscribe(*m_settings, forward));
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs them
// complete to delete them.
TolkaCoordinator::~TolkaCoordinator() = default;

// Callers get a usable reference in all cases: a missing factory, or one that returns null, is
// replaced by the overlay that does nothing.
OverlayPresenter &TolkaCoordinator::overlayController()
{
    if (!m_overlayController) {
        m_overlayController = m_makeOverlay ? m_makeOverlay(*this) : nullptr;
        if (!m_overlayController)
            m_overlayController = std::make_unique<NoOverlay>();
    }
    return *m_overlayController;
}

void TolkaCoordinator::startHotkeyMonitoring()
{
    assertOnOwnThread(this);
    QPointer<TolkaCoordinator> self(this);
    m_hotkeyManager->setOnHotkeyDown([self] {
        if (self)
            self->startRecording();
    });
    m_hotkeyManager->setOnHotkeyUp([self] {
        if (self)
            self->stopRecording();
    });
    m_hotkeyManager->start();
}

void TolkaCoordinator::log(const QString &line) const
{
    qCDebug(dictationLog, "%s", qUtf8Printable(privateArg(line)));
}

void TolkaCoordinator::setLiveTranscript(const QString &text)
{
    assignAndNotify(*this, m_liveTranscript, text, &TolkaCoordinator::liveTranscriptChanged);
}

void TolkaCoordinator::setLastError(std::optional<QString> message)
{
    assignAndNotify(*this, m_lastError, std::move(message), &TolkaCoordinator::lastErrorChanged);
}

void TolkaCoordinator::transition(const TolkaState &newState)
{
    assignAndNotify(*this, m_state, newState, &TolkaCoordinator::stateChanged);
    switch (newState.kind()) {
    case TolkaState::Kind::Recording:
    case TolkaState::Kind::Processing:
    case TolkaState::Kind::Inserting:
        overlayController().show();
        break;
    case TolkaState::Kind::Idle:
        overlayController().hide();
        break;
    case TolkaState::Kind::Error:
        setLastError(newState.message());
        log(QStringLiteral("error: ") + newState.message());
        overlayController().show();
        hideOverlayLater(newState);
        break;
    }
}

// Hides the error card unless the state has moved on. With an error at 0 s and a new recording at
// 2 s, the state at 3 s is no longer that error and the card stays. The state is taken by value
// because the caller's reference may be gone after the sleep.
QCoro::Task<> TolkaCoordinator::hideOverlayLater(TolkaState errorState)
{
    QPointer<TolkaCoordinator> self(this);
    // Own reference, so the timers outlive the sleep even if the coordinator does not.
    auto timers = m_timers;
    co_await timers->sleep(errorOverlayDuration);
    if (self && self->m_state == errorState)
        self->overlayController().hide();
}

void TolkaCoordinator::startRecording()
{
    assertOnOwnThread(this);
    trace("start-recording");
    if (m_state.isBusy() || m_beginPending)
        return;
    // A key-up from here on, while the readiness check or the start runs,
    // ends the recording as soon as it has started.
    m_stopRequested = false;
    m_failedWhileStarting = false;
    startWhenReady();
}

QCoro::Task<> TolkaCoordinator::startWhenReady()
{
    // Answers at once when the last check found everything ready; otherwise
    // it checks again first, off this thread, since a sound server started
    // after Tolka (autostart at login) shows only in a fresh check.
    m_beginPending = true;
    QPointer<TolkaCoordinator> self(this);
    const bool ready = co_await m_readiness->ensureReadyForDictation();
    if (!self)
        co_return;
    m_beginPending = false;
    if (!ready) {
        m_stopRequested = false;
        transition(TolkaState::error(permissionErrorMessage));
        co_return;
    }
    setLiveTranscript(QString());
    setLastError(std::nullopt);
    beginRecording();
}

QCoro::Task<> TolkaCoordinator::beginRecording()
{
    m_beginPending = true;
    QPointer<TolkaCoordinator> self(this);
    const QString identifier = m_localeIdentifier();
    std::exception_ptr failure;

    if (m_confirmedInstalledLocaleIdentifier != identifier) {
        try {
            co_await ensureSpeechModel(*m_transcriptionService, identifier);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            m_beginPending = false;
            handleError(failure);
            co_return;
        }
        m_confirmedInstalledLocaleIdentifier = identifier;
    }

    auto onTranscript = [self](const QString &text) {
        if (!self)
            return;
        trace("live-update", QString::number(text.size()));
        self->setLiveTranscript(text);
    };
    auto onError = [self](std::exception_ptr error) {
        if (self)
            self->handleRecordingFailure(error);
    };
    std::unique_ptr<DictationRecording> recording;
    try {
        recording = co_await DictationRecording::start(*m_transcriptionService, *m_audioInput, identifier, onTranscript,
                                                       onError);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_beginPending = false;
    if (failure) {
        handleError(failure);
        co_return;
    }
    // The recognizer or the capture failed while the capture was still
    // starting; the error state already says so, and the recording ends
    // here rather than replacing it.
    if (std::exchange(m_failedWhileStarting, false))
        co_return;
    m_recording = std::move(recording);
    trace("capture-started");
    transition(TolkaState::recording());
    // The key went up while the model check or the capture start was still
    // running: the hold is over, so the recording that just began ends now
    // rather than running until some later key-up.
    if (std::exchange(m_stopRequested, false))
        stopRecording();
}

void TolkaCoordinator::stopRecording()
{
    assertOnOwnThread(this);
    trace("stop-recording");
    if (m_beginPending) {
        m_stopRequested = true;
        return;
    }
    if (m_state.kind() != TolkaState::Kind::Recording)
        return;
    transition(TolkaState::processing());
    finishRecording();
}

namespace {

// An exception_ptr does not reveal its type, so the error is rethrown and caught here to read its
// code.
bool isCaptureInterruption(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RecorderError &recorderError) {
        return recorderError.code() == RecorderError::Code::CaptureInterrupted;
    } catch (...) {
        return false;
    }
}

} // namespace

void TolkaCoordinator::handleRecordingFailure(const std::exception_ptr &error)
{
    // A sound server that dies mid-sentence should not take the sentence
    // with it: the recognizer still holds everything heard until then.
    if (m_recording && m_state.kind() == TolkaState::Kind::Recording && isCaptureInterruption(error)) {
        // Leaves the recording state first, so the key-up that still follows is ignored by
        // stopRecording().
        transition(TolkaState::processing());
        finishRecording(error);
        return;
    }
    handleError(error);
}

// Ends the recording, then cleans, inserts and stores its text. With an interruption set the same
// steps run, but the outcome is an error state even when the text was inserted.
QCoro::Task<> TolkaCoordinator::finishRecording(std::exception_ptr interruption)
{
    QPointer<TolkaCoordinator> self(this);
    std::exception_ptr failure;
    QString raw;
    // The recording ends here, whatever the outcome; an error meanwhile
    // has nothing left to cancel.
    std::unique_ptr<DictationRecording> recording = std::move(m_recording);
    try {
        raw = co_await recording->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    // Released before cleanup and insertion, so the capture and recognizer are not held during
    // those waits.
    recording.reset();
    if (!self)
        co_return;
    if (failure) {
        // The broken capture is the cause the user can act on.
        handleError(interruption ? interruption : failure);
        co_return;
    }
    trace("final-text", QString::number(raw.size()));
    if (raw.isEmpty()) {
        if (interruption)
            handleError(interruption);
        else
            transition(TolkaState::error(noSpeechMessage));
        co_return;
    }
    log(QStringLiteral("raw transcript: ") + raw);

    // Settings are read once, after recognition: a change made while speaking still counts, one
    // made during cleanup does not.
    CleanupSettings snapshot;
    snapshot.dictionaryWords = m_settings->dictionaryWords();
    snapshot.aiCleanupEnabled = m_settings->aiCleanupEnabled();
    snapshot.conciseTextEnabled = m_settings->conciseTextEnabled();
    snapshot.textTone = m_settings->textTone();

    const QString cleaned = co_await m_textCleanupService->cleanTranscript(raw, snapshot);
    if (!self)
        co_return;
    trace("cleanup-done", QString::number(cleaned.size()));
    log(QStringLiteral("cleaned transcript: ") + cleaned);
    setLiveTranscript(cleaned);
    transition(TolkaState::inserting());

    try {
        co_await m_insertionService->insert(cleaned);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Kept whether it landed or not, so it can be pasted again.
    if (m_recentDictations)
        m_recentDictations->add(cleaned, !failure);
    if (failure) {
        // An insertion failure outranks the interruption, whose note would claim that the text was
        // pasted.
        handleError(failure);
        co_return;
    }
    if (interruption) {
        transition(TolkaState::error(userMessage(interruption) + partialTextPastedNote));
        co_return;
    }
    transition(TolkaState::idle());
}

QCoro::Task<> TolkaCoordinator::pasteAgain(QString text)
{
    assertOnOwnThread(this);
    if (m_state.isBusy() || m_beginPending)
        co_return;
    QPointer<TolkaCoordinator> self(this);
    transition(TolkaState::inserting());
    std::exception_ptr failure;
    try {
        co_await m_insertionService->insert(text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleError(failure);
        co_return;
    }
    transition(TolkaState::idle());
}

void TolkaCoordinator::handleError(const std::exception_ptr &error)
{
    // Ends the capture and cancels the recognizer.
    m_recording.reset();
    if (m_beginPending)
        m_failedWhileStarting = true;
    // The message goes through transition(), which also stores it as the last error and schedules
    // hiding the card.
    transition(TolkaState::error(userMessage(error)));
}

} // namespace tolka
