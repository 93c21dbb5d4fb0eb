// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Small fakes of every service the coordinator drives, and a fixture that
// builds a coordinator over them. A fake answers at once unless its gate is
// closed; then it waits until the test opens the gate.

#include "dictation/TolkaCoordinator.h"
#include "settings/TolkaSettings.h"
#include "hotkey/HotkeyMonitor.h"
#include "readiness/ReadinessManager.h"
#include "audio/AudioInput.h"
#include "audio/RecorderError.h"
#include "speech/TranscriptionService.h"
#include "insertion/TextInsertionService.h"
#include "dictation/RecentDictations.h"
#include "cleanup/TranscriptCleaner.h"
#include "dictation/OverlayPresenter.h"

#include "DirectResume.h"
#include "ManualTimers.h"
#include "MemorySettingsStore.h"

#include <QCoroSignal>
#include <QObject>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace tolka::test {

// A point a fake waits at while closed. Opening it resumes the waiters at
// once, on the test's thread.
class Gate {
public:
    bool isOpen = true;
    void close() { isOpen = false; }
    void open()
    {
        isOpen = true;
        m_waiters.resumeAll();
    }
    QCoro::Task<> pass()
    {
        if (!isOpen)
            co_await m_waiters.wait();
    }

private:
    Waiters m_waiters;
};

// Answers with its facts as they are when the check ends: a test can change
// them while the gate holds a check open.
class FakeReadinessBackend final : public ReadinessBackend {
public:
    SoundInput soundInput = SoundInput::Ready;
    PasteKeystrokes pasteKeystrokes = PasteKeystrokes::yes();
    Gate gate;
    int checks = 0;
    QStringList calls;

    QCoro::Task<ReadinessFacts> check() override
    {
        ++checks;
        co_await gate.pass();
        co_return ReadinessFacts{soundInput, pasteKeystrokes};
    }
    std::optional<QString> openSoundSettings() override
    {
        calls << "open sound settings";
        return openFailure;
    }
    std::optional<QString> openFailure;
};

// Capture that delivers only what the test hands to callback. running is
// true while a session lives and has not finished.
class FakeAudioInput final : public AudioInput {
public:
    AudioFormat format{48000, 1, SampleType::Float32, true};
    std::optional<QString> startFailure;
    // A file's reader can be held back; a microphone cannot.
    bool waitsForConsumer = false;
    bool running = false;
    quint32 blockFrames = 0;
    BufferCallback callback;
    CaptureFailureCallback onFailure;
    // Handed to the callback when the session finishes, as a backend hands
    // on its partly filled last block.
    std::optional<PcmBuffer> lastBlock;
    QStringList calls;
    Gate startGate;

    class Session final : public CaptureSession {
    public:
        explicit Session(FakeAudioInput &input) : m_input(input) { }
        ~Session() override { end(); }
        void finish() override
        {
            m_input.calls << "finish";
            if (m_input.lastBlock && m_input.callback)
                m_input.callback(*m_input.lastBlock, AudioTime{});
            end();
        }

    private:
        void end()
        {
            if (!m_input.running)
                return;
            m_input.calls << "end";
            m_input.running = false;
            m_input.callback = {};
            m_input.onFailure = {};
        }
        FakeAudioInput &m_input;
    };

    bool canWaitForConsumer() const override { return waitsForConsumer; }

    QCoro::Task<std::unique_ptr<CaptureSession>> startCapture(quint32 frames, BufferCallback onBuffer,
                                                              CaptureFailureCallback failure) override
    {
        calls << "start";
        co_await startGate.pass();
        if (startFailure)
            throw RecorderError::engineStartFailed(*startFailure);
        blockFrames = frames;
        running = true;
        callback = std::move(onBuffer);
        onFailure = std::move(failure);
        co_return std::make_unique<Session>(*this);
    }
};

// A recognizer that returns the service's transcript when finished.
// Counts toward the service's calls: finish() is a stop, destruction before
// it a cancel.
class FakeTranscriptionService final : public TranscriptionService {
public:
    SpeechModelStatus modelStatus{true, true};
    std::exception_ptr installFailure;
    std::exception_ptr startFailure;
    std::exception_ptr stopFailure;
    QString transcript = QStringLiteral("hello world");
    Gate modelStatusGate;
    Gate startGate;
    Gate stopGate;
    int modelStatusCalls = 0;
    int installCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;
    int cancelCalls = 0;
    // Jobs started and not yet destroyed.
    int liveJobs = 0;
    TranscriptCallback onTranscript;
    ErrorCallback onError;

    class Job final : public RecognitionJob {
    public:
        explicit Job(FakeTranscriptionService &service) : m_service(service) { ++m_service.liveJobs; }
        ~Job() override
        {
            --m_service.liveJobs;
            if (!m_finished)
                ++m_service.cancelCalls;
        }
        BufferCallback audioFeed() override
        {
            return [](const PcmBuffer &, const AudioTime &) {};
        }
        QCoro::Task<QString> finish() override
        {
            FakeTranscriptionService &service = m_service;
            ++service.stopCalls;
            co_await service.stopGate.pass();
            if (service.stopFailure)
                std::rethrow_exception(service.stopFailure);
            m_finished = true;
            // A copy: QCoro moves what co_return names, and the next
            // dictation reads the same transcript.
            co_return QString(service.transcript);
        }

    private:
        FakeTranscriptionService &m_service;
        bool m_finished = false;
    };

    QCoro::Task<SpeechModelStatus> speechModelStatus(QString) override
    {
        ++modelStatusCalls;
        co_await modelStatusGate.pass();
        co_return modelStatus;
    }
    QCoro::Task<> installSpeechModel(QString) override
    {
        ++installCalls;
        if (installFailure)
            std::rethrow_exception(installFailure);
        modelStatus.isInstalled = true;
        co_return;
    }
    QCoro::Task<std::unique_ptr<RecognitionJob>> start(QString, TranscriptCallback transcriptCallback,
                                                       ErrorCallback errorCallback) override
    {
        ++startCalls;
        co_await startGate.pass();
        if (startFailure)
            std::rethrow_exception(startFailure);
        onTranscript = std::move(transcriptCallback);
        onError = std::move(errorCallback);
        co_return std::make_unique<Job>(*this);
    }
};

class FakeHotkeyMonitor final : public HotkeyMonitor {
public:
    std::function<void()> down;
    std::function<void()> up;
    int startCalls = 0;

    void setOnHotkeyDown(std::function<void()> callback) override { down = std::move(callback); }
    void setOnHotkeyUp(std::function<void()> callback) override { up = std::move(callback); }
    void start() override { ++startCalls; }
};

class FakeCleaner final : public TranscriptCleaner {
public:
    // Empty means "return the raw text with a period".
    std::optional<QString> result;
    QList<CleanupSettings> snapshots;
    Gate gate;

    QCoro::Task<QString> cleanTranscript(QString raw, CleanupSettings settings) override
    {
        snapshots << settings;
        co_await gate.pass();
        co_return result.value_or(raw + QLatin1Char('.'));
    }
};

class FakeInserter final : public TextInsertionService {
public:
    QStringList inserted;
    bool pasteAvailable = true;
    // The focused application asks for the text.
    bool taken = true;
    Gate gate;

    QCoro::Task<> insert(QString text) override
    {
        co_await gate.pass();
        if (text.isEmpty())
            throw TextInsertionError(TextInsertionError::Code::EmptyText);
        if (!pasteAvailable)
            throw TextInsertionError(TextInsertionError::Code::AccessibilityNotGranted);
        if (!taken)
            throw TextInsertionError(TextInsertionError::Code::NotTaken);
        inserted << text;
        co_return;
    }
};

class FakeOverlay final : public OverlayPresenter {
public:
    explicit FakeOverlay(QStringList &log) : m_log(log) { }
    void show() override { m_log << "show"; }
    void hide() override { m_log << "hide"; }

private:
    QStringList &m_log;
};

// A coordinator over fakes, with pointers to each of them.
struct CoordinatorFixture {
    CoordinatorFixture()
    {
        auto readinessBackend = std::make_shared<FakeReadinessBackend>();
        permissions = readinessBackend;
        auto store = std::make_unique<MemorySettingsStore>();
        settings = std::make_unique<TolkaSettings>(std::move(store));
        auto engineOwned = std::make_unique<FakeAudioInput>();
        engine = engineOwned.get();
        auto transcriptionOwned = std::make_unique<FakeTranscriptionService>();
        transcription = transcriptionOwned.get();
        auto hotkeyOwned = std::make_unique<FakeHotkeyMonitor>();
        hotkey = hotkeyOwned.get();
        auto cleanerOwned = std::make_unique<FakeCleaner>();
        cleaner = cleanerOwned.get();
        auto inserterOwned = std::make_unique<FakeInserter>();
        inserter = inserterOwned.get();
        timers = std::make_shared<ManualTimers>();

        readiness = std::make_unique<ReadinessManager>(readinessBackend);
        TolkaCoordinator::Services services;
        services.readiness = readiness.get();
        services.settings = settings.get();
        services.audioInput = std::move(engineOwned);
        services.transcriptionService = std::move(transcriptionOwned);
        services.hotkeyManager = std::move(hotkeyOwned);
        services.textCleanupService = std::move(cleanerOwned);
        services.insertionService = std::move(inserterOwned);
        services.makeOverlay = [this](TolkaCoordinator &) {
            ++overlaysMade;
            return std::make_unique<FakeOverlay>(overlayLog);
        };
        services.timers = timers;
        services.localeIdentifier = [this] { return locale; };
        services.recentDictations = &recent;
        coordinator = std::make_unique<TolkaCoordinator>(std::move(services));
    }

    std::shared_ptr<FakeReadinessBackend> permissions;
    std::unique_ptr<TolkaSettings> settings;
    std::unique_ptr<ReadinessManager> readiness;
    FakeAudioInput *engine = nullptr;
    FakeTranscriptionService *transcription = nullptr;
    FakeHotkeyMonitor *hotkey = nullptr;
    FakeCleaner *cleaner = nullptr;
    FakeInserter *inserter = nullptr;
    std::shared_ptr<ManualTimers> timers;
    QStringList overlayLog;
    int overlaysMade = 0;
    QString locale = QStringLiteral("en_US");
    // In memory: never kept.
    RecentDictations recent{QString(), false};
    std::unique_ptr<TolkaCoordinator> coordinator;
};

} // namespace tolka::test
