// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Turns a hotkey gesture into pasted text. Holds the dictation state the
// user interface shows and runs each dictation through permission check,
// speech-model check, one DictationRecording (capture and live
// transcription), cleanup and insertion. Every failure ends in its error
// state; a capture that breaks off mid-recording pastes what was recognised
// until then first.
//
// Lives on the main thread; its asynchronous steps are coroutines there. At
// most one beginRecording() runs at a time: a startRecording() while one is
// pending is ignored, so a slow model check cannot start two sessions, and a
// stopRecording() while one is pending stops the recording as soon as it has
// started.

#include "core/Observable.h"
#include "dictation/TolkaState.h"
#include "core/Timers.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolka {

class AudioInput;
class DictationRecording;
class HotkeyMonitor;
class OverlayPresenter;
class ReadinessManager;
class RecentDictations;
class TextInsertionService;
class TolkaSettings;
class TranscriptCleaner;
class TranscriptionService;

class TolkaCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(tolka::TolkaState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString liveTranscript READ liveTranscript NOTIFY liveTranscriptChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static inline const QString permissionErrorMessage =
        QStringLiteral("Grant microphone and speech-recognition permissions first.");
    static inline const QString noSpeechMessage = QStringLiteral("No speech detected.");
    static constexpr std::chrono::milliseconds errorOverlayDuration{3000};
    // Appended to the capture's failure when the words heard before it
    // broke off were pasted all the same.
    static inline const QString partialTextPastedNote = QStringLiteral(". What was heard before is pasted.");

    struct Services {
        // Both outlive the coordinator.
        ReadinessManager *readiness = nullptr;
        TolkaSettings *settings = nullptr;
        std::unique_ptr<AudioInput> audioInput;
        std::unique_ptr<TranscriptionService> transcriptionService;
        std::unique_ptr<HotkeyMonitor> hotkeyManager;
        std::unique_ptr<TranscriptCleaner> textCleanupService;
        std::unique_ptr<TextInsertionService> insertionService;
        // Makes the overlay on its first use.
        std::function<std::unique_ptr<OverlayPresenter>(TolkaCoordinator &)> makeOverlay;
        std::shared_ptr<Timers> timers;
        // The process locale's identifier, read at the start of each dictation.
        std::function<QString()> localeIdentifier;
        // Where each cleaned dictation is recorded with whether it landed;
        // none in tests that do not look.
        RecentDictations *recentDictations = nullptr;
    };

    explicit TolkaCoordinator(Services services, QObject *parent = nullptr);
    ~TolkaCoordinator() override;

    TolkaState state() const { return m_state; }
    QString liveTranscript() const { return m_liveTranscript; }
    std::optional<QString> lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }

    std::optional<QString> confirmedInstalledLocaleIdentifier() const { return m_confirmedInstalledLocaleIdentifier; }

    void startHotkeyMonitoring();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    // Pastes an earlier dictation into the focused window, when no dictation
    // is running; a failure becomes the error state as a dictation's would.
    QCoro::Task<> pasteAgain(QString text);

Q_SIGNALS:
    // After every assignment of any property, its own signal first.
    void changed();
    void stateChanged();
    void liveTranscriptChanged();
    void lastErrorChanged();

private:
    OverlayPresenter &overlayController();
    void transition(const TolkaState &newState);
    QCoro::Task<> startWhenReady();
    QCoro::Task<> beginRecording();
    // interruption: the capture broke off by itself; what was recognised
    // until then is still pasted, and the error state says why it ended.
    QCoro::Task<> finishRecording(std::exception_ptr interruption = nullptr);
    // A failure reported while recording: a capture that broke off keeps
    // its transcript so far; anything else goes to handleError().
    void handleRecordingFailure(const std::exception_ptr &error);
    QCoro::Task<> hideOverlayLater(TolkaState errorState);
    void handleError(const std::exception_ptr &error);
    void setLiveTranscript(const QString &text);
    void setLastError(std::optional<QString> message);
    void log(const QString &line) const;

    ReadinessManager *m_readiness;
    TolkaSettings *m_settings;
    std::unique_ptr<AudioInput> m_audioInput;
    std::unique_ptr<TranscriptionService> m_transcriptionService;
    std::unique_ptr<HotkeyMonitor> m_hotkeyManager;
    std::unique_ptr<TranscriptCleaner> m_textCleanupService;
    std::unique_ptr<TextInsertionService> m_insertionService;
    std::function<std::unique_ptr<OverlayPresenter>(TolkaCoordinator &)> m_makeOverlay;
    std::unique_ptr<OverlayPresenter> m_overlayController;
    std::shared_ptr<Timers> m_timers;
    std::function<QString()> m_localeIdentifier;
    RecentDictations *m_recentDictations;

    TolkaState m_state;
    QString m_liveTranscript;
    std::optional<QString> m_lastError;
    std::vector<Subscription> m_forwardedChanges;
    std::optional<QString> m_confirmedInstalledLocaleIdentifier;
    // The running recording, from the end of beginRecording() until
    // stopRecording() hands it to finishRecording() or a failure ends it.
    std::unique_ptr<DictationRecording> m_recording;
    bool m_beginPending = false;
    // A stop arrived while beginRecording() was pending.
    bool m_stopRequested = false;
    // A failure was reported while beginRecording() was pending.
    bool m_failedWhileStarting = false;
};

} // namespace tolka
