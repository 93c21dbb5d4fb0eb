// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pulse/PulseAudioEngine.h"

#include "audio/RecorderError.h"
#include "platform/pulse/PulseLog.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace tolka {

namespace {

qint64 monotonicNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString errorText(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

// Why a running recording ended: the connection dropped, or the server
// ended the stream (its source was removed).
QString lossDescription(pa_context *context)
{
    const QString reason = errorText(pa_context_errno(context));
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        return QStringLiteral("the input went away (%1)").arg(reason);
    return QStringLiteral("the sound server went away (%1)").arg(reason);
}

// The sample types we carry; any other native format (8 or 24 bit, A-law,
// the other byte order) is asked of the server as 32-bit float, which it
// converts to for us.
pa_sample_format_t pulseFormat(SampleType type)
{
    switch (type) {
    case SampleType::Int16:
        return PA_SAMPLE_S16NE;
    case SampleType::Int32:
        return PA_SAMPLE_S32NE;
    case SampleType::Float32:
        return PA_SAMPLE_FLOAT32NE;
    }
    return PA_SAMPLE_FLOAT32NE;
}

SampleType sampleTypeFor(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_S16NE:
        return SampleType::Int16;
    case PA_SAMPLE_S32NE:
        return SampleType::Int32;
    default:
        return SampleType::Float32;
    }
}

// Takes the threaded mainloop's lock unless the caller already runs on the
// PulseAudio thread (a callback), where libpulse holds it and locking again
// would deadlock.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop *mainloop)
        : m_mainloop(mainloop), m_locked(!pa_threaded_mainloop_in_thread(mainloop))
    {
        if (m_locked)
            pa_threaded_mainloop_lock(m_mainloop);
    }
    ~MainloopLock()
    {
        if (m_locked)
            pa_threaded_mainloop_unlock(m_mainloop);
    }
    MainloopLock(const MainloopLock &) = delete;
    MainloopLock &operator=(const MainloopLock &) = delete;

private:
    pa_threaded_mainloop *m_mainloop;
    bool m_locked;
};

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop *mainloop) const
    {
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }
};

struct OperationDeleter {
    void operator()(pa_operation *operation) const
    {
        // A request still pending when we stop waiting must not call back
        // into a finished wait's data.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
};
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;

} // namespace

struct PulseAudioEngine::State {
    ~State()
    {
        if (!mainloop)
            return;
        MainloopLock lock(mainloop.get());
        dropContext();
    }

    Options options;
    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> mainloop;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    QString lastError;

    // The default source as last read from the server.
    QByteArray sourceName;
    pa_sample_spec sampleSpec{};
    pa_channel_map channelMap{};
    bool haveChannelMap = false;
    AudioFormat format;

    // The capture. Touched on the PulseAudio thread while the stream runs, and
    // elsewhere only under the mainloop lock.
    BufferCallback onBuffer;
    CaptureFailureCallback onFailure;
    PcmBuffer block;
    std::size_t blockFill = 0;
    qint64 blockHostTimeNs = 0;
    qint64 framePosition = 0;
    bool started = false;
    bool failureReported = false;
    // Counts the captures started, so a session ends only its own stream.
    quint64 generation = 0;

    void signal() { pa_threaded_mainloop_signal(mainloop.get(), 0); }

    // Waits with the lock held until done() holds or the timeout passes.
    template <typename Done>
    bool waitFor(Done done)
    {
        if (done())
            return true;
        // Nobody could wake a wait on the PulseAudio thread itself.
        if (pa_threaded_mainloop_in_thread(mainloop.get()) || !context)
            return false;
        struct Timer {
            State *state;
            bool expired = false;
        } timer{this};
        pa_time_event *event = pa_context_rttime_new(
            context, pa_rtclock_now() + pa_usec_t(options.timeout.count()) * PA_USEC_PER_MSEC,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                auto *timer = static_cast<Timer *>(userdata);
                timer->expired = true;
                timer->state->signal();
            },
            &timer);
        while (!done() && !timer.expired)
            pa_threaded_mainloop_wait(mainloop.get());
        pa_threaded_mainloop_get_api(mainloop.get())->time_free(event);
        return done();
    }

    bool contextReady() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    void dropContext()
    {
        dropStream();
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Connects unless a working connection is already there; a connection
    // the server dropped is replaced.
    bool ensureConnected()
    {
        if (contextReady())
            return true;
        dropContext();
        context =
            pa_context_new(pa_threaded_mainloop_get_api(mainloop.get()), options.applicationName.toUtf8().constData());
        if (!context) {
            lastError = QStringLiteral("Cannot create a PulseAudio context");
            return false;
        }
        pa_context_set_state_callback(
            context,
            [](pa_context *context, void *userdata) {
                auto *self = static_cast<State *>(userdata);
                const pa_context_state_t state = pa_context_get_state(context);
                if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                    self->reportFailure(lossDescription(context));
                self->signal();
            },
            this);
        const QByteArray server = options.server.toUtf8();
        if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr)
            < 0) {
            lastError = errorText(pa_context_errno(context));
            dropContext();
            return false;
        }
        const bool settled =
            waitFor([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || contextReady(); });
        if (contextReady())
            return true;
        lastError = settled ? errorText(pa_context_errno(context)) : errorText(PA_ERR_TIMEOUT);
        dropContext();
        return false;
    }

    // Reads the default source's name and sample format.
    bool readDefaultSource()
    {
        struct ServerReply {
            State *state;
            bool done = false;
            QByteArray sourceName;
        } server{this, false, {}};
        Operation serverRequest(pa_context_get_server_info(
            context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *reply = static_cast<ServerReply *>(userdata);
                if (info && info->default_source_name)
                    reply->sourceName = info->default_source_name;
                reply->done = true;
                reply->state->signal();
            },
            &server));
        if (!serverRequest || !waitFor([&] { return server.done; })) {
            lastError = errorText(serverRequest ? PA_ERR_TIMEOUT : pa_context_errno(context));
            return false;
        }
        if (server.sourceName.isEmpty()) {
            lastError = QStringLiteral("The server has no default source");
            return false;
        }

        struct SourceReply {
            State *state;
            bool done = false;
            bool found = false;
            pa_sample_spec sampleSpec{};
            pa_channel_map channelMap{};
        } source{this, false, false, {}, {}};
        Operation sourceRequest(pa_context_get_source_info_by_name(
            context, server.sourceName.constData(),
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *reply = static_cast<SourceReply *>(userdata);
                if (info) {
                    reply->found = true;
                    reply->sampleSpec = info->sample_spec;
                    reply->channelMap = info->channel_map;
                }
                if (eol) {
                    reply->done = true;
                    reply->state->signal();
                }
            },
            &source));
        if (!sourceRequest || !waitFor([&] { return source.done; })) {
            lastError = errorText(sourceRequest ? PA_ERR_TIMEOUT : pa_context_errno(context));
            return false;
        }
        if (!source.found) {
            lastError = QStringLiteral("The default source %1 is gone").arg(QString::fromUtf8(server.sourceName));
            return false;
        }
        sourceName = server.sourceName;
        const pa_sample_spec &native = source.sampleSpec;
        format = AudioFormat{double(native.rate), int(native.channels), sampleTypeFor(native.format), true};
        sampleSpec = source.sampleSpec;
        sampleSpec.format = pulseFormat(format.sampleType);
        channelMap = source.channelMap;
        haveChannelMap = pa_channel_map_valid(&channelMap) && channelMap.channels == sampleSpec.channels;
        return true;
    }

    void dropStream()
    {
        started = false;
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // On the PulseAudio thread: tells the capture's owner, once, that a started
    // capture has ended without being asked to.
    void reportFailure(const QString &description)
    {
        if (!started || failureReported || !onFailure)
            return;
        failureReported = true;
        qCDebug(pulseLog) << "capture failed:" << description;
        const CaptureFailureCallback callback = onFailure;
        callback(description);
    }

    // On the PulseAudio thread: takes whatever the server has and cuts it
    // into blocks of the capture's size. The server's fragments need not line up
    // with the blocks, and a hole (lost audio) is filled with silence so time
    // stamps and positions stay true.
    void readAvailable()
    {
        const std::size_t blockBytes = block.frameCapacity() * std::size_t(format.bytesPerFrame());
        if (blockBytes == 0)
            return;
        while (pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &data, &length) < 0 || length == 0)
                return;
            const qint64 arrivalNs = monotonicNowNs();
            const auto *bytes = static_cast<const std::uint8_t *>(data);
            std::size_t offset = 0;
            while (offset < length) {
                if (blockFill == 0) {
                    // The block's first frame was captured about as long ago
                    // as the rest of this fragment lasts.
                    const double remainingFrames = double(length - offset) / format.bytesPerFrame();
                    blockHostTimeNs = arrivalNs - qint64(remainingFrames * 1e9 / format.sampleRate);
                }
                const std::size_t take = std::min(length - offset, blockBytes - blockFill);
                if (bytes)
                    std::memcpy(block.data() + blockFill, bytes + offset, take);
                else
                    std::memset(block.data() + blockFill, 0, take);
                blockFill += take;
                offset += take;
                if (blockFill == blockBytes)
                    deliverBlock();
            }
            pa_stream_drop(stream);
            // The callback may have ended the capture.
            if (!stream)
                return;
        }
    }

    void deliverBlock()
    {
        block.setFrameLength(quint32(blockFill / std::size_t(format.bytesPerFrame())));
        const AudioTime time{framePosition, blockHostTimeNs};
        framePosition += block.frameLength();
        blockFill = 0;
        if (onBuffer)
            onBuffer(block, time);
    }

    // Ends the current capture. With deliverRest, what the server holds and
    // the partly filled block go to the callback first: at 48 kHz a block
    // is 43 ms, the end of the last word.
    void endCapture(bool deliverRest)
    {
        if (deliverRest && stream && started) {
            readAvailable();
            if (blockFill >= std::size_t(format.bytesPerFrame()))
                deliverBlock();
        }
        dropStream();
        onBuffer = {};
        onFailure = {};
        blockFill = 0;
    }

    // With the lock held: connects, reads the default source and records
    // from it. Throws RecorderError.
    void openCapture(quint32 blockFrames, BufferCallback onBuffer, CaptureFailureCallback onFailure)
    {
        endCapture(false);
        if (!ensureConnected() || !readDefaultSource() || !(format.sampleRate > 0) || format.channelCount <= 0) {
            qCDebug(pulseLog) << "no input format:" << lastError;
            throw RecorderError::noInputAvailable();
        }
        if (options.beforeRecording)
            options.beforeRecording();
        stream = pa_stream_new(context, "Dictation", &sampleSpec, haveChannelMap ? &channelMap : nullptr);
        if (!stream)
            throw RecorderError::tapInstallationFailed(errorText(pa_context_errno(context)));
        block = PcmBuffer(format, blockFrames > 0 ? blockFrames : 2048);
        blockFill = 0;
        framePosition = 0;
        failureReported = false;
        this->onBuffer = std::move(onBuffer);
        this->onFailure = std::move(onFailure);
        pa_stream_set_read_callback(
            stream, [](pa_stream *, std::size_t, void *userdata) { static_cast<State *>(userdata)->readAvailable(); },
            this);
        pa_stream_set_state_callback(
            stream,
            [](pa_stream *stream, void *userdata) {
                auto *self = static_cast<State *>(userdata);
                const pa_stream_state_t state = pa_stream_get_state(stream);
                if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
                    self->reportFailure(lossDescription(pa_stream_get_context(stream)));
                self->signal();
            },
            this);
        if (const auto failure = connectRecord()) {
            lastError = *failure;
            endCapture(false);
            throw RecorderError::engineStartFailed(*failure);
        }
        started = true;
        ++generation;
    }

    std::optional<QString> connectRecord()
    {
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize =
            std::uint32_t(pa_usec_to_bytes(pa_usec_t(options.fragment.count()) * PA_USEC_PER_MSEC, &sampleSpec));
        // DONT_MOVE: when the microphone goes away the recording must end
        // with an error instead of silently continuing on another input.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, sourceName.constData(), &attributes, flags) < 0)
            return errorText(pa_context_errno(context));
        pa_stream *connecting = stream;
        const bool settled = waitFor([connecting] {
            const pa_stream_state_t state = pa_stream_get_state(connecting);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pa_stream_get_state(connecting) != PA_STREAM_READY)
            return settled ? errorText(pa_context_errno(context)) : errorText(PA_ERR_TIMEOUT);
        return std::nullopt;
    }
};

namespace {

// One recording's stream. The engine's state outlives it when the engine
// goes first.
class PulseCaptureSession final : public CaptureSession {
public:
    PulseCaptureSession(std::shared_ptr<PulseAudioEngine::State> state, quint64 generation)
        : m_state(std::move(state)), m_generation(generation)
    { }
    ~PulseCaptureSession() override { end(false); }
    void finish() override { end(true); }

private:
    void end(bool deliverRest)
    {
        MainloopLock lock(m_state->mainloop.get());
        // A later capture replaced this one; its stream is not ours to end.
        if (m_state->generation == m_generation)
            m_state->endCapture(deliverRest);
    }

    std::shared_ptr<PulseAudioEngine::State> m_state;
    quint64 m_generation;
};

} // namespace

PulseAudioEngine::PulseAudioEngine() : PulseAudioEngine(Options{})
{ }

PulseAudioEngine::PulseAudioEngine(Options options) : d(std::make_shared<State>())
{
    d->options = std::move(options);
    d->mainloop.reset(pa_threaded_mainloop_new());
    pa_threaded_mainloop_set_name(d->mainloop.get(), "tolka-pulse");
    if (pa_threaded_mainloop_start(d->mainloop.get()) < 0)
        d->lastError = QStringLiteral("Cannot start the PulseAudio thread");
}

PulseAudioEngine::~PulseAudioEngine() = default;

AudioFormat PulseAudioEngine::inputFormat()
{
    MainloopLock lock(d->mainloop.get());
    if (!d->ensureConnected() || !d->readDefaultSource()) {
        qCDebug(pulseLog) << "no input format:" << d->lastError;
        return {};
    }
    return d->format;
}

namespace {

std::unique_ptr<CaptureSession> openSession(const std::shared_ptr<PulseAudioEngine::State> &state, quint32 blockFrames,
                                            BufferCallback onBuffer, CaptureFailureCallback onFailure)
{
    MainloopLock lock(state->mainloop.get());
    state->openCapture(blockFrames, std::move(onBuffer), std::move(onFailure));
    return std::make_unique<PulseCaptureSession>(state, state->generation);
}

} // namespace

std::unique_ptr<CaptureSession> PulseAudioEngine::startCaptureNow(quint32 blockFrames, BufferCallback onBuffer,
                                                                  CaptureFailureCallback onFailure)
{
    return openSession(d, blockFrames, std::move(onBuffer), std::move(onFailure));
}

namespace {

struct Opened {
    std::unique_ptr<CaptureSession> session;
    std::exception_ptr failure;
};

// Kept out of the coroutine below: GCC 12 mishandles a lambda's init-capture
// in a coroutine body. Holds the engine's state, not the engine, which may
// go while the server is slow to answer.
QFuture<void> openInBackground(std::shared_ptr<PulseAudioEngine::State> state, std::shared_ptr<Opened> opened,
                               quint32 blockFrames, BufferCallback onBuffer, CaptureFailureCallback onFailure)
{
    return QtConcurrent::run(
        [state, opened, blockFrames, onBuffer = std::move(onBuffer), onFailure = std::move(onFailure)]() mutable {
            try {
                opened->session = openSession(state, blockFrames, std::move(onBuffer), std::move(onFailure));
            } catch (...) {
                opened->failure = std::current_exception();
            }
        });
}

} // namespace

QCoro::Task<std::unique_ptr<CaptureSession>> PulseAudioEngine::startCapture(quint32 blockFrames,
                                                                            BufferCallback onBuffer,
                                                                            CaptureFailureCallback onFailure)
{
    // Every step waits on the server (bounded by the timeout): off the
    // caller's thread, which may be the one drawing the overlay.
    auto opened = std::make_shared<Opened>();
    co_await openInBackground(d, opened, blockFrames, std::move(onBuffer), std::move(onFailure));
    if (opened->failure)
        std::rethrow_exception(opened->failure);
    co_return std::move(opened->session);
}

QString PulseAudioEngine::lastError() const
{
    MainloopLock lock(d->mainloop.get());
    return d->lastError;
}

} // namespace tolka
