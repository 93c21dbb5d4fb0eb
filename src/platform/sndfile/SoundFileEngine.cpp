// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/sndfile/SoundFileEngine.h"

#include "audio/RecorderError.h"

#include <QFile>

#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka {

std::unique_ptr<SoundFileEngine> SoundFileEngine::open(const QString &path, QString *error)
{
    // A FIFO is refused rather than read: opening one waits for a writer,
    // and most formats (WAV's and FLAC's lengths, seeking past chunks) need
    // a file that can be read again from the start. Opening without
    // blocking and checking what was opened leaves no moment in which the
    // name could be swapped for a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1 is not a regular file").arg(path);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SF_INFO info{};
    // SF_TRUE: the library closes the descriptor, on failure too.
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file) {
        if (error)
            *error = QString::fromUtf8(sf_strerror(nullptr));
        return nullptr;
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        if (error)
            *error = QStringLiteral("the file has no audio");
        return nullptr;
    }
    // A header can claim any rate; converting 1 Hz to the recognizer's
    // 16 kHz would produce sixteen thousand frames for every one read.
    if (info.samplerate < minimumSampleRate || info.samplerate > maximumSampleRate) {
        sf_close(file);
        if (error)
            *error = QStringLiteral("the file's sample rate, %1 Hz, is outside %2 to %3 Hz")
                         .arg(info.samplerate)
                         .arg(minimumSampleRate)
                         .arg(maximumSampleRate);
        return nullptr;
    }
    const AudioFormat format{double(info.samplerate), info.channels, SampleType::Float32, true};
    return std::unique_ptr<SoundFileEngine>(new SoundFileEngine(file, format));
}

SoundFileEngine::SoundFileEngine(SNDFILE *file, AudioFormat format) : m_file(file), m_format(format)
{ }

SoundFileEngine::~SoundFileEngine()
{
    // The reader uses m_file without a lock, so it has to end before the file is closed.
    join();
    sf_close(m_file);
}

// The flag is checked once per block, so a block already being read is still delivered before the
// join completes. On the reader thread itself, as when a callback ends the session, only the flag
// is set, since a thread cannot join itself.
void SoundFileEngine::join()
{
    m_stopping = true;
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id())
        m_reader.join();
}

// The reader thread is the capture; a file's last block is short already,
// so finishing has nothing more to hand on.
class SoundFileEngine::Session final : public CaptureSession {
public:
    explicit Session(SoundFileEngine &engine) : m_engine(engine) { }
    ~Session() override { finish(); }
    void finish() override
    {
        m_engine.join();
        m_engine.m_onBuffer = {};
    }

private:
    // A plain reference: the session must be destroyed before the engine.
    SoundFileEngine &m_engine;
};

QCoro::Task<std::unique_ptr<CaptureSession>> SoundFileEngine::startCapture(quint32 blockFrames, BufferCallback onBuffer,
                                                                           CaptureFailureCallback)
{
    if (m_reader.joinable())
        throw RecorderError::engineStartFailed(QStringLiteral("the file was already played"));
    // A request for 0 frames gets blocks of 2048.
    m_bufferFrames = blockFrames > 0 ? blockFrames : 2048;
    m_onBuffer = std::move(onBuffer);
    m_stopping = false;
    // Everything read() uses is set before the thread starts. The first block may reach the
    // callback before the caller has received the session.
    m_reader = std::thread([this] { read(); });
    co_return std::make_unique<Session>(*this);
}

void SoundFileEngine::read()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    qint64 position = 0;
    while (!m_stopping.load()) {
        PcmBuffer buffer(m_format, m_bufferFrames);
        const sf_count_t read = sf_readf_float(m_file, buffer.samples<float>(), m_bufferFrames);
        if (read <= 0)
            break;
        buffer.setFrameLength(quint32(read));
        if (m_realTime) {
            const auto due = began + std::chrono::nanoseconds(qint64((position + read) * 1e9 / m_format.sampleRate));
            std::this_thread::sleep_until(due);
        }
        const qint64 now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        if (m_onBuffer)
            m_onBuffer(buffer, AudioTime{position, now});
        position += read;
    }
    if (!m_stopping.load() && m_onEnd)
        m_onEnd();
}

} // namespace tolka
