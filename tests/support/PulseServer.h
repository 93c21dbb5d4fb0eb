// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A private PulseAudio daemon for one test: its own socket, runtime and
// state directories in a temporary folder, no D-Bus, no autospawn, and no
// module but the ones asked for. PULSE_SERVER points at it while it runs, so
// every client in the test process and its children reaches this daemon and
// never the developer's. The daemon can be killed mid-test and started again
// on the same socket.
//
// Audio reaches the daemon in one of two ways:
//  - Source::Pipe: a module-pipe-source named "tolka_mic" is the default
//    source; what writePaced() or startFeeding() writes into its FIFO is what
//    a recording hears. Writes are paced to real time, because the module
//    hands unpaced writes to its readers all at once.
//  - Source::NullSink: a module-null-sink named "tolka_out" whose monitor is
//    the default source; play() sends a sound file into it with paplay.

#include "EnvironmentOverride.h"
#include "audio/AudioTypes.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tolka::test {

class PulseServer {
public:
    enum class Source { None, Pipe, NullSink };
    struct Options {
        Source source = Source::Pipe;
        // The pipe source's sample format (Source::Pipe) or the null sink's
        // (Source::NullSink).
        AudioFormat format{16000, 1, SampleType::Int16, true};
    };

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // Starts the daemon and waits, bounded, until it accepts clients.
    // Returns an error text, or an empty string on success.
    QString start(Options options);
    QString start() { return start(Options{}); }
    // Starts it again with the last options, on the same socket.
    QString restart();
    // SIGKILL, as when the server crashes: clients see the connection drop.
    void kill();
    // SIGSTOP and SIGCONT: a server that accepts connections but never
    // answers, as when it hangs.
    void freeze();
    void thaw();
    // Terminates the daemon and restores PULSE_SERVER.
    void stop();
    bool isRunning() const;

    // "unix:/path/to/socket", the value of PULSE_SERVER.
    QString server() const;
    const Options &options() const { return m_options; }
    QString pipeSourcePath() const;
    static QString pipeSourceName() { return QStringLiteral("tolka_mic"); }
    static QString nullSinkName() { return QStringLiteral("tolka_out"); }

    // Writes interleaved PCM in options().format into the pipe source, in
    // 10 ms slices paced to real time; blocks the calling thread for the
    // length of the audio. Slices the daemon does not take (nobody records)
    // are dropped, as a microphone's would be. False when the daemon was not
    // there for some slice.
    bool writePaced(const QByteArray &pcm);
    // The same on a thread of its own, so the test can act meanwhile; with
    // repeat, the audio loops until stopFeeding().
    void startFeeding(QByteArray pcm, bool repeat = true);
    void stopFeeding();
    // A sine tone of the given length in options().format.
    QByteArray tone(std::chrono::milliseconds length, double frequency = 440, double amplitude = 0.5) const;

    // Plays a sound file into the null sink; the process is owned by the
    // fixture and stopped with it.
    QProcess *play(const QString &file);
    // Takes the pipe source away, as when a USB microphone is unplugged, and
    // brings it back as the default source. False when pactl failed.
    bool unloadPipeSource();
    bool loadPipeSource();
    // Runs pactl against this daemon; returns its exit code, output in *out.
    int pactl(const QStringList &arguments, QString *out = nullptr) const;

    // The daemon's log, for failure messages.
    QString log() const;

private:
    QString launch();
    QString pipeSourceArguments() const;
    // Writes pcm paced to real time until done (or, with repeat, until
    // keepGoing drops); false when some slice found no reader.
    bool feed(const QByteArray &pcm, bool repeat, const std::atomic<bool> &keepGoing);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    std::vector<std::unique_ptr<QProcess>> m_players;
    std::thread m_feeder;
    std::atomic<bool> m_feeding{false};
    EnvironmentOverride m_environment;
};

} // namespace tolka::test
