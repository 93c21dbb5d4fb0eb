#pragma once

// Small fakes of every service the coordinator drives, and a fixture that
// builds a coordinator over them. A fake answers at once unless its gate is
// closed; then it waits until the test opens the gate.

#include "dictation/TolkaCoordinator.h"
#include "settings/TolkaSettings.h"
#include "hotkey/HotkeyMonitor.h"
#include "readiness/PermissionsManager.h"
#include "audio/AudioRecorder.h"
#include "speech/TranscriptionService.h"
#include "insertion/TextInsertionService.h"
#include "dictation/RecentDictations.h"
#include "cleanup/TranscriptCleaner.h"
#include "dictation/OverlayPresenter.h"

#include "DirectResume.h"
#include "ManualTimers.h"
#include "MemoryUserDefaults.h"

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

class FakePermissionBackend final : public PermissionBackend {
public:
    int microphone = 3;
    int speech = 3;
    bool trusted = true;
    int microphoneAfterRequest = 3;
    int speechAfterRequest = 3;
    QStringList calls;

    int microphoneAuthorization() override { return microphone; }
    int speechRecognitionAuthorization() override { return speech; }
    bool accessibilityTrusted() override { return trusted; }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        calls << "microphone";
        microphone = microphoneAfterRequest;
        co_return microphone == 3;
    }
    QCoro::Task<int> requestSpeechRecognitionAuthorization() override
    {
        calls << "speech";
        speech = speechAfterRequest;
        co_return speech;
    }
    bool accessibilityTrustedWithPrompt() override
    {
        calls << "accessibility";
        return trusted;
    }
    void openMicrophoneSettings() override { calls << "open microphone"; }
    void openAccessibilitySettings() override { calls << "open accessibility"; }
};

class FakeAudioEngine final : public AudioEngine {
public:
    AudioFormat format{48000, 1, SampleType::Float32, true};
    std::optional<QString> tapFailure;
    std::optional<QString> startFailure;
    bool tapInstalled = false;
    bool running = false;
    BufferCallback callback;
    EngineFailureCallback onFailure;
    QStringList calls;

    AudioFormat inputFormat() override { return format; }
    void removeTap() override
    {
        calls << "removeTap";
        tapInstalled = false;
        callback = {};
    }
    std::optional<QString> installTap(quint32, BufferCallback onBuffer) override
    {
        calls << "installTap";
        if (tapFailure)
            return tapFailure;
        tapInstalled = true;
        callback = std::move(onBuffer);
        return std::nullopt;
    }
    void prepare() override { calls << "prepare"; }
    std::optional<QString> start() override
    {
        calls << "start";
        if (startFailure)
            return startFailure;
        running = true;
        return std::nullopt;
    }
    void stop() override
    {
        calls << "stop";
        running = false;
    }
    void setOnFailure(EngineFailureCallback callback) override { onFailure = std::move(callback); }
};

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
    TranscriptCallback onTranscript;
    ErrorCallback onError;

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
    QCoro::Task<> start(AudioRecorder &recorder, QString, TranscriptCallback transcriptCallback,
                        ErrorCallback errorCallback) override
    {
        ++startCalls;
        co_await startGate.pass();
        if (startFailure)
            std::rethrow_exception(startFailure);
        recorder.start([](const PcmBuffer &, const AudioTime &) {});
        onTranscript = std::move(transcriptCallback);
        onError = std::move(errorCallback);
    }
    QCoro::Task<QString> stop() override
    {
        ++stopCalls;
        co_await stopGate.pass();
        if (stopFailure)
            std::rethrow_exception(stopFailure);
        co_return transcript;
    }
    QCoro::Task<> cancel() override
    {
        ++cancelCalls;
        co_return;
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
    bool accessibilityGranted = true;
    // The focused application asks for the text.
    bool taken = true;
    Gate gate;

    QCoro::Task<> insert(QString text) override
    {
        co_await gate.pass();
        if (text.isEmpty())
            throw TextInsertionError(TextInsertionError::Code::EmptyText);
        if (!accessibilityGranted)
            throw TextInsertionError(TextInsertionError::Code::AccessibilityNotGranted);
        if (!taken)
            throw TextInsertionError(TextInsertionError::Code::NotTaken);
        inserted << text;
        co_return;
    }
};

class FakeOverlay final : public OverlayPresenter {
public:
    explicit FakeOverlay(QStringList &log) : m_log(log) {}
    void show() override { m_log << "show"; }
    void hide() override { m_log << "hide"; }

private:
    QStringList &m_log;
};

// A coordinator over fakes, with pointers to each of them.
struct CoordinatorFixture {
    CoordinatorFixture()
    {
        auto permissionBackend = std::make_shared<FakePermissionBackend>();
        permissions = permissionBackend;
        auto store = std::make_unique<MemoryUserDefaults>();
        settings = std::make_unique<TolkaSettings>(std::move(store));
        auto engineOwned = std::make_unique<FakeAudioEngine>();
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

        TolkaCoordinator::Services services;
        services.permissions = std::make_unique<PermissionsManager>(permissionBackend);
        services.settings = settings.get();
        services.audioRecorder = std::make_unique<AudioRecorder>(std::move(engineOwned));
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

    std::shared_ptr<FakePermissionBackend> permissions;
    std::unique_ptr<TolkaSettings> settings;
    FakeAudioEngine *engine = nullptr;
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
