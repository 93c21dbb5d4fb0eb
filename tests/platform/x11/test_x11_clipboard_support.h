// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Fixtures for the clipboard tests on a private Xvfb: clipboard owners and
// readers in processes of their own, the GTK entry that receives pastes,
// and waits that keep the test's event loop running (the test process may
// own the clipboard and must keep answering for it).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tolka::test {

using ClipboardContents = QList<QPair<QString, QByteArray>>;

// Spins the event loop until the predicate holds or the time is up.
bool spinUntil(const std::function<bool()> &done, int timeoutMs);

// Runs the task to its end, the event loop spinning; an empty string when it
// succeeded, otherwise its error (or "timed out").
QString runTask(QCoro::Task<> task, int timeoutMs);

// The helper program, in one of its modes.
class ClipboardHelper {
public:
    // selection: "CLIPBOARD" or "PRIMARY", for own and read.
    explicit ClipboardHelper(const QString &selection = QStringLiteral("CLIPBOARD"));
    ~ClipboardHelper();

    // own: takes the clipboard with the given types; waits for "ready".
    QString own(const ClipboardContents &contents);
    // refuse or hang: a raw owner; waits for "ready".
    QString rawOwner(const QString &mode);
    // Starts reading the clipboard after a delay, without waiting.
    QString startRead(int delayMs = 0);
    // Waits for the reading to end: the contents, or nullopt when nobody
    // owned the clipboard. Fails the test (through the error) on timeout.
    std::optional<ClipboardContents> finishRead(QString &error, int timeoutMs = 60000);
    bool waitForLine(const QByteArray &line, int timeoutMs);
    void stop();

private:
    QString start(const QStringList &arguments, bool waitReady);

    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_dir;
    QByteArray m_output;
    QString m_selection;
};

// Reads the clipboard (or PRIMARY) as another program sees it.
std::optional<ClipboardContents> readClipboard(QString &error, const QString &selection = QStringLiteral("CLIPBOARD"));

// zenity --entry, focused; submit() presses Return and returns what it
// printed.
class ZenityEntry {
public:
    ~ZenityEntry();
    QString start();
    QString focus();
    QString submit(QString &printed);

private:
    std::unique_ptr<QProcess> m_process;
    QString m_window;
};

// Runs a program to its end (no clipboard of ours involved); its stdout.
QString runProgram(const QString &program, const QStringList &arguments, QString *error = nullptr,
                   int timeoutMs = 30000);

QString describe(const std::optional<ClipboardContents> &contents);

// The data of one type, or empty.
QByteArray entry(const std::optional<ClipboardContents> &contents, const QString &format);

class XvfbServer;
// Makes the runtime directory private, as Qt and the helpers insist, and
// starts the display; an error text, or empty.
QString startPrivateDisplay(XvfbServer &xvfb);

} // namespace tolka::test
