// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Mirrors the readiness facts as observable properties for the user
// interface's three rows (microphone, speech recognition, paste keystrokes
// in the Accessibility row), and answers whether a dictation can start.
//
// The system is the only source of truth. refresh() starts a check and
// returns at once; the check runs off the GUI thread, and checking() is true
// until its facts are published. Every published assignment is announced
// (will-change, store, NOTIFY), equal value or not. A refresh while a check
// runs starts no second check beside it: one more follows the running one,
// so the facts published last were read after the last refresh().

#include "core/Observable.h"
#include "core/SharedEnums.h"
#include "readiness/ReadinessBackend.h"
#include "readiness/ReadinessFacts.h"

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>

namespace tolka {

class ReadinessManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(tolka::SimpleStatus microphoneStatus READ microphoneStatus NOTIFY soundInputChanged)
    Q_PROPERTY(tolka::SimpleStatus speechRecognitionStatus READ speechRecognitionStatus CONSTANT)
    Q_PROPERTY(bool pasteAvailable READ pasteAvailable NOTIFY pasteKeystrokesChanged)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY allGrantedChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    // Starts the first check.
    explicit ReadinessManager(std::shared_ptr<ReadinessBackend> backend, QObject *parent = nullptr);

    SoundInput soundInput() const { return m_soundInput; }
    PasteKeystrokes pasteKeystrokes() const { return m_pasteKeystrokes; }
    // A check is running; the facts above are those of the one before.
    bool checking() const { return m_checking; }

    SimpleStatus microphoneStatus() const { return microphoneStatusFor(m_soundInput); }
    // Recognition runs here and needs nobody's consent.
    SimpleStatus speechRecognitionStatus() const { return SimpleStatus::Granted; }
    bool pasteAvailable() const { return m_pasteKeystrokes.available; }
    // Microphone, speech recognition and paste keystrokes, in that order.
    bool allGranted() const;
    // What a dictation needs to start; the keystrokes are needed only when
    // the text is inserted.
    bool readyForDictation() const;

    Q_INVOKABLE void refresh();
    // Starts a check as refresh() does, and completes once facts read after
    // this call have been published.
    QCoro::Task<> refreshed();
    // True at once when the facts say ready. Otherwise they may be stale (a
    // sound server that came up since the last check), so it awaits a fresh
    // check and answers from that.
    QCoro::Task<bool> ensureReadyForDictation();

    // The "Grant Permissions…" sequence. Nothing here asks for consent, so
    // each request re-reads the facts instead of prompting.
    // True when the fresh check found a sound input.
    QCoro::Task<bool> requestMicrophonePermission();
    // Always true; there is nothing to ask.
    QCoro::Task<bool> requestSpeechRecognitionPermission();
    // There is no prompt for synthetic keys; starts a check, so a display
    // that has gained XTest shows.
    Q_INVOKABLE void requestAccessibilityPermission();
    // The three in order, each once the one before has answered.
    QCoro::Task<> requestAll();

    // The desktop's sound settings; the speech recognition row opens them
    // too. Why nothing opened, when nothing did.
    std::optional<QString> openMicrophoneSettings();

Q_SIGNALS:
    // After every assignment of any property, its own signal first.
    void changed();
    void soundInputChanged();
    void pasteKeystrokesChanged();
    void checkingChanged();
    void allGrantedChanged();

private:
    struct CheckAwaiter;

    // The number of the check that will answer this request.
    quint64 requestCheck();
    QCoro::Task<> runChecks();
    void publishFacts(const ReadinessFacts &facts);
    void setChecking(bool checking);

    std::shared_ptr<ReadinessBackend> m_backend;
    SoundInput m_soundInput = SoundInput::Unknown;
    PasteKeystrokes m_pasteKeystrokes;
    bool m_checking = false;

    // Requests are numbered; a check serves every request made before it
    // started.
    quint64 m_requested = 0;
    quint64 m_published = 0;
    bool m_checkRunning = false;
    struct Waiter {
        quint64 wanted;
        std::coroutine_handle<> handle;
    };
    std::vector<Waiter> m_waiters;
};

} // namespace tolka
