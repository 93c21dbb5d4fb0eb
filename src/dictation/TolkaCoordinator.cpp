#include "dictation/TolkaCoordinator.h"

#include "core/Logging.h"
#include "settings/TolkaSettings.h"
#include "core/Trace.h"
#include "hotkey/HotkeyMonitor.h"
#include "readiness/PermissionsManager.h"
#include "audio/AudioRecorder.h"
#include "speech/TranscriptionService.h"
#include "insertion/TextInsertionService.h"
#include "cleanup/TranscriptCleaner.h"
#include "dictation/OverlayPresenter.h"
#include "dictation/RecentDictations.h"

#include <QPointer>

#include <mutex>

namespace tolka {

namespace {

// Stands in until the user interface supplies the real card.
class NoOverlay final : public OverlayPresenter {
public:
    void show() override {}
    void hide() override {}
};

std::function<std::unique_ptr<TolkaCoordinator>()> &sharedFactory()
{
    static std::function<std::unique_ptr<TolkaCoordinator>()> factory;
    return factory;
}

} // namespace

TolkaCoordinator::TolkaCoordinator(Services services, QObject *parent)
    : ObservableObject(parent),
      m_permissions(std::move(services.permissions)),
      m_settings(services.settings),
      m_audioRecorder(std::move(services.audioRecorder)),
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
    Q_ASSERT(m_permissions && m_settings && m_audioRecorder && m_transcriptionService && m_hotkeyManager
             && m_textCleanupService && m_insertionService && m_localeIdentifier);

    // Views of the coordinator also redraw when a permission or a setting
    // changes.
    QPointer<TolkaCoordinator> self(this);
    auto forward = [self] {
        if (self)
            self->sendObjectWillChange();
    };
    m_cancellables.push_back(subscribe(*m_permissions, forward));
    m_cancellables.push_back(subscribe(*m_settings, forward));
}

TolkaCoordinator::~TolkaCoordinator() = default;

TolkaCoordinator &TolkaCoordinator::shared()
{
    static TolkaCoordinator *instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        auto &factory = sharedFactory();
        Q_ASSERT_X(factory, "TolkaCoordinator::shared", "no factory installed");
        instance = factory().release();
    });
    return *instance;
}

void TolkaCoordinator::setSharedFactory(std::function<std::unique_ptr<TolkaCoordinator>()> factory)
{
    sharedFactory() = std::move(factory);
}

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
    qCDebug(generalLog, "%s", qUtf8Printable(privateArg(line)));
}

void TolkaCoordinator::setLiveTranscript(const QString &text)
{
    publish(m_liveTranscript, text, &TolkaCoordinator::liveTranscriptChanged);
}

void TolkaCoordinator::setLastError(std::optional<QString> message)
{
    publish(m_lastError, std::move(message), &TolkaCoordinator::lastErrorChanged);
}

void TolkaCoordinator::transition(const TolkaState &newState)
{
    publish(m_state, newState, &TolkaCoordinator::stateChanged);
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

QCoro::Task<> TolkaCoordinator::hideOverlayLater(TolkaState errorState)
{
    QPointer<TolkaCoordinator> self(this);
    auto timers = m_timers;
    co_await timers->sleep(errorOverlayDuration);
    if (self && self->m_state == errorState)
        self->overlayController().hide();
}

void TolkaCoordinator::startRecording()
{
    trace("start-recording");
    if (m_state.isBusy() || m_beginPending)
        return;
    if (m_permissions->microphoneStatus() == SimpleStatus::Granted
        && m_permissions->speechRecognitionStatus() == SimpleStatus::Granted) {
        setLiveTranscript(QString());
        setLastError(std::nullopt);
        beginRecording();
        return;
    }
    transition(TolkaState::error(permissionErrorMessage));
}

QCoro::Task<> TolkaCoordinator::beginRecording()
{
    m_beginPending = true;
    QPointer<TolkaCoordinator> self(this);
    const QString identifier = m_localeIdentifier();
    std::exception_ptr failure;

    if (m_confirmedInstalledLocaleIdentifier != identifier) {
        const SpeechModelStatus status = co_await m_transcriptionService->speechModelStatus(identifier);
        if (!self)
            co_return;
        if (!status.isSupported) {
            m_beginPending = false;
            handleError(std::make_exception_ptr(TranscriptionError(TranscriptionError::Code::LocaleNotSupported)));
            co_return;
        }
        if (!status.isInstalled) {
            log(QStringLiteral("Installing on-device speech model for ") + identifier
                + QStringLiteral(" (one-time download, requires internet)\u2026"));
            try {
                co_await m_transcriptionService->installSpeechModel(identifier);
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
            self->handleError(error);
    };
    try {
        co_await m_transcriptionService->start(*m_audioRecorder, identifier, onTranscript, onError);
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
    trace("capture-started");
    transition(TolkaState::recording());
}

void TolkaCoordinator::stopRecording()
{
    trace("stop-recording");
    if (m_state.kind() != TolkaState::Kind::Recording)
        return;
    transition(TolkaState::processing());
    m_audioRecorder->stop();
    finishRecording();
}

QCoro::Task<> TolkaCoordinator::finishRecording()
{
    QPointer<TolkaCoordinator> self(this);
    std::exception_ptr failure;
    QString raw;
    try {
        raw = co_await m_transcriptionService->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleError(failure);
        co_return;
    }
    trace("final-text", QString::number(raw.size()));
    if (raw.isEmpty()) {
        transition(TolkaState::error(noSpeechMessage));
        co_return;
    }
    log(QStringLiteral("raw transcript: ") + raw);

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
        handleError(failure);
        co_return;
    }
    transition(TolkaState::idle());
}

QCoro::Task<> TolkaCoordinator::pasteAgain(QString text)
{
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
    m_audioRecorder->stop();
    m_transcriptionService->cancel();
    transition(TolkaState::error(userMessage(error)));
}

QCoro::Task<> TolkaCoordinator::requestPermissions()
{
    QPointer<TolkaCoordinator> self(this);
    co_await m_permissions->requestMicrophonePermission();
    if (!self)
        co_return;
    co_await m_permissions->requestSpeechRecognitionPermission();
    if (!self)
        co_return;
    m_permissions->requestAccessibilityPermission();
}

} // namespace tolka
