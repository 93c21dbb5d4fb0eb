// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Pieces of a real desktop for end-to-end tests: the tolka app as a user
// starts it, a GTK text entry to dictate into, the clipboard through xclip,
// and word error rates.

#include "PulseServer.h"
#include "XvfbServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tolka::test {

// Runs a program to its end, bounded; returns its exit code (-1 when it did
// not finish) and its standard output.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *out = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The samples of a 16-bit PCM WAV file's data chunk.
QByteArray wavSamples(const QString &path);

// Word error rate in percent: word-level edit distance over the
// reference's word count, on lower-case words stripped of punctuation.
double wordErrorRate(const QString &reference, const QString &hypothesis);

// Fails the running test unless text reads as a dictation of reference: a
// sentence from a capital letter to a full stop, with a word error rate at
// most 5 points above engineWer, the engine's own on the same recording.
void checkDictatedText(const QString &text, const QString &reference, double engineWer);

// The reference transcripts of Debian's LibriVox test files, by file id.
QString librivoxReference(const QString &fileId);
QString librivoxWav(const QString &fileId);

// The engine's own command-line transcript of a file, the bar to compare with.
QString pocketsphinxTranscript(const QString &wavPath);

// A private desktop for whole dictations: an X server whose keymap has the
// hotkey "fn" (XF86Fn) on a spare keycode, a sound server whose default
// source is a 16 kHz mono pipe the test speaks into, and private config,
// data, state, cache and runtime directories with AI cleanup off.
class DictationDesktop {
public:
    static inline const QString hotkeyKeysym = QStringLiteral("XF86Fn");

    // An error text, or an empty string when everything runs.
    QString start();
    // For the tolka process: the private directories, xcb, tracing, and the
    // general log's debug lines with their arguments.
    QProcessEnvironment environment() const;
    void writeSettings(const QJsonObject &settings) const;
    QString configDir() const { return m_home.filePath(QStringLiteral("config/tolka")); }
    QString stateDir() const { return m_home.filePath(QStringLiteral("state/tolka")); }

    XvfbServer &x() { return m_x; }
    PulseServer &pulse() { return m_pulse; }

    static void pressHotkey();
    static void releaseHotkey();
    // Taps in a row, 80 ms apart.
    static void tapHotkey(int times = 1);

private:
    QTemporaryDir m_home;
    XvfbServer m_x;
    PulseServer m_pulse;
};

// The app's environment in a headless Wayland desktop with no XWayland: the
// test's own home and XDG folders, the named XDG_CURRENT_DESKTOP, windows
// drawn off screen (only the session's mechanisms reach other windows), the
// trace and debug lines the tests read, and no language model.
QProcessEnvironment headlessWaylandEnvironment(const QString &home, const QString &desktop);

// The tolka desktop app, started with the test's environment, its trace
// lines collected from stderr.
class TolkaApp {
public:
    // Runs program, by default the build's tolka (TOLKA_BINARY).
    explicit TolkaApp(QProcessEnvironment environment, QString program = {});
    ~TolkaApp();

    QString start();
    // Waits, bounded, until the count-th trace line of the event (counted
    // from the start) has arrived. The event loop runs meanwhile.
    bool waitForTrace(const QString &event, int count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
    int traceCount(const QString &event) const;
    // The CLOCK_MONOTONIC nanoseconds of each trace line of the event, in order.
    QList<qint64> traceTimes(const QString &event) const;
    qint64 processId() const;
    // Resident memory in KiB, from /proc.
    qint64 residentKiB() const;
    // Voluntary plus involuntary context switches of each thread, by thread
    // id, from /proc: how often each has woken up so far.
    QMap<qint64, qint64> contextSwitches() const;
    QString errorOutput() const { return QString::fromUtf8(m_stderr); }
    void stop();

private:
    void readErrors();

    QProcessEnvironment m_environment;
    QString m_program;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_stderr;
};

// A zenity text entry that has the keyboard focus.
class TextEntry {
public:
    ~TextEntry();
    QString start();
    // Presses Return in the entry and returns what zenity printed.
    QString finish();
    QString windowId() const { return m_window; }
    // The window that has the input focus now.
    static QString focusedWindow();

private:
    std::unique_ptr<QProcess> m_process;
    QString m_window;
};

// The CLIPBOARD selection, owned by an xclip that stays in the background.
class ClipboardSeed {
public:
    ~ClipboardSeed();
    QString own(const QByteArray &data, const QString &type = QStringLiteral("text/plain"));
    static QByteArray read(const QString &type = QStringLiteral("text/plain"));
    static QStringList targets();

private:
    std::unique_ptr<QProcess> m_process;
};

} // namespace tolka::test
