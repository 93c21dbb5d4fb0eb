// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka insert under a private Xvfb: the text reaches a focused GTK entry,
// held modifiers do not spoil the paste, the previous clipboard is still
// served after the command returns, and failures give their messages.

#include "XvfbServer.h"
#include "test_x11_clipboard_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace tolka::test;

namespace {

struct Outcome {
    // Remains -1 when the command did not start, did not finish in time or crashed, so it cannot
    // be taken for a real exit code.
    int status = -1;
    QString out;
    QString err;
};

// Runs the command to its end and blocks meanwhile, without an event loop. Anything that has to
// happen during the run needs a process of its own.
Outcome runTolka(const QStringList &arguments, const QByteArray &input = {}, bool withDisplay = true)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Only the child loses its display; this process and its helpers keep theirs.
    if (!withDisplay)
        environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
    process.write(input);
    // Marks the end of the input once the data is written. Without it "insert -" would go on
    // waiting for more text.
    process.closeWriteChannel();
    Outcome outcome;
    // Also false when the program could not be started, for example because TOLKA_BINARY is not
    // set.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        outcome.err = QStringLiteral("tolka did not finish");
        return outcome;
    }
    // The exit code means nothing after a crash, so it is replaced.
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// The tolka processes still talking to this test's display.
QList<int> tolkaProcessesOnDisplay()
{
    // The links under /proc/PID/exe lead to the real path, so the binary's own path must be free
    // of symbolic links to compare equal.
    const QString binary = QFileInfo(qEnvironmentVariable("TOLKA_BINARY")).canonicalFilePath();
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    QList<int> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        // Leaves out the entries of /proc that are not processes, such as "sys" or "self".
        const int pid = entry.toInt(&isPid);
        if (!isPid || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != binary)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // Compares whole entries, split at their zero bytes, so DISPLAY=:9 does not match
        // DISPLAY=:99. A process that has ended since the listing cannot be opened and is skipped.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(display))
            found << pid;
    }
    return found;
}

QString xdotool(const QStringList &arguments)
{
    QString error;
    runProgram(QStringLiteral("xdotool"), arguments, &error);
    return error;
}

} // namespace

// Runs the built command as a user would and judges it from outside: by its exit status and
// output, the text in the entry, the clipboard and the processes left over.
class InsertCommandTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each data row, even a failed one, where Shift may still be down on the shared
    // display.
    void cleanup()
    {
        xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
        // Leave no background server for the next case.
        ClipboardHelper newcomer;
        // A background tolka ends when another program takes the clipboard, so this takeover is
        // what clears it away.
        newcomer.own({{"text/plain", "reset"}});
        spinUntil([] { return tolkaProcessesOnDisplay().isEmpty(); }, 10000);
    }

    // The shift column is empty for no key, "released" for a Shift let go while the command runs
    // and "held" for one that stays down until it has returned.
    void insertsIntoTheFocusedEntry_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("shift");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text argument") << QStringList{"insert", "hello from tolka"} << QByteArray() << ""
                                       << "hello from tolka";
        QTest::newRow("standard input with -")
            << QStringList{"insert", "-"} << QByteArray("from standard input \xE2\x9C\x93") << ""
            << QString::fromUtf8("from standard input \xE2\x9C\x93");
        // After "--" the text is no longer read as an option, so its leading dash survives.
        QTest::newRow("text starting with a dash after --") << QStringList{"insert", "--", "-x-"} << QByteArray() << ""
                                                            << "-x-";
        QTest::newRow("Shift held, released during the wait")
            << QStringList{"insert", "shift let go"} << QByteArray() << "released"
            << "shift let go";
        QTest::newRow("Shift held throughout") << QStringList{"insert", "shift held"} << QByteArray() << "held"
                                               << "shift held";
    }

    void insertsIntoTheFocusedEntry()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, shift);
        QFETCH(QString, expected);
        ZenityEntry target;
        QCOMPARE(target.start(), QString());
        QProcess releaser;
        if (!shift.isEmpty())
            QCOMPARE(xdotool({QStringLiteral("keydown"), QStringLiteral("shift")}), QString());
        // The release comes from a separate shell, since runTolka blocks this process. The 0.1
        // seconds let the command start with the key still down.
        if (shift == QLatin1String("released"))
            releaser.start(QStringLiteral("sh"),
                           {QStringLiteral("-c"), QStringLiteral("sleep 0.1; xdotool keyup shift")});

        const Outcome outcome = runTolka(arguments, input);
        QCOMPARE(outcome.err, QString());
        QCOMPARE(outcome.status, 0);
        // Lets the delayed keyup finish before the entry is used. If the releaser was not started,
        // this returns at once.
        releaser.waitForFinished(10000);
        // Ends the "held" case. The key must be up before the entry is submitted, or Shift could
        // alter that input; without a held key it changes nothing.
        QCOMPARE(xdotool({QStringLiteral("keyup"), QStringLiteral("shift")}), QString());
        QString printed;
        QCOMPARE(target.submit(printed), QString());
        QCOMPARE(printed, expected);
    }

    void previousClipboardOutlivesTheCommand()
    {
        // What was on the clipboard is tolka's once it is back; the command
        // returns, and a background tolka keeps serving it until someone
        // else copies.
        ClipboardHelper owner;
        QCOMPARE(owner.own({{"text/plain", "kept"}, {"text/html", "<i>kept</i>"}}), QString());
        ZenityEntry target;
        QCOMPARE(target.start(), QString());
        const Outcome outcome = runTolka({QStringLiteral("insert"), QStringLiteral("pasted")});
        QCOMPARE(outcome.err, QString());
        QCOMPARE(outcome.status, 0);
        QString printed;
        QCOMPARE(target.submit(printed), QString());
        QCOMPARE(printed, QStringLiteral("pasted"));

        QString error;
        const auto after = readClipboard(error);
        QCOMPARE(error, QString());
        QCOMPARE(entry(after, "text/plain"), QByteArray("kept"));
        QCOMPARE(entry(after, "text/html"), QByteArray("<i>kept</i>"));
        // Exactly one: the command itself has ended, and one background process serves both
        // formats.
        QCOMPARE(tolkaProcessesOnDisplay().size(), 1);

        ClipboardHelper newcomer;
        QCOMPARE(newcomer.own({{"text/plain", "newer"}}), QString());
        QVERIFY2(spinUntil([] { return tolkaProcessesOnDisplay().isEmpty(); }, 10000),
                 "the background tolka did not end when another program copied");
        // The background process must leave without clearing the clipboard, which belongs to the
        // newcomer by then.
        QCOMPARE(entry(readClipboard(error), "text/plain"), QByteArray("newer"));
    }

    void emptyClipboardLeavesNothingBehind()
    {
        ClipboardHelper owner;
        owner.own({{"text/plain", "x"}});
        // The X server drops a selection's owner when that client's connection closes. Taking the
        // clipboard and then stopping thus leaves it empty, whatever the previous case put there.
        owner.stop();
        QVERIFY(spinUntil(
            [] {
                QString e;
                return !readClipboard(e).has_value();
            },
            10000));
        ZenityEntry target;
        QCOMPARE(target.start(), QString());
        const Outcome outcome = runTolka({QStringLiteral("insert"), QStringLiteral("alone")});
        QCOMPARE(outcome.status, 0);
        QString error;
        QCOMPARE(readClipboard(error), std::nullopt);
        // With nothing to put back there is nothing to serve, so no process may stay behind.
        QVERIFY(tolkaProcessesOnDisplay().isEmpty());
        QString printed;
        QCOMPARE(target.submit(printed), QString());
        QCOMPARE(printed, QStringLiteral("alone"));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("withDisplay");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString accessibility =
            QStringLiteral("Tolka needs an X display with the XTest extension to insert text into other apps.");
        // Both conditions for failure hold here, and the expected message shows that the text is
        // checked before the display.
        QTest::newRow("empty text without a display")
            << QStringList{"insert", ""} << QByteArray() << false << 1 << "tolka insert: Nothing to insert.\n";
        QTest::newRow("empty standard input")
            << QStringList{"insert", "-"} << QByteArray() << true << 1 << "tolka insert: Nothing to insert.\n";
        QTest::newRow("no display") << QStringList{"insert", "words"} << QByteArray() << false << 1
                                    << "tolka insert: " + accessibility + "\n";
        // Wrong usage gives status 2, while an insertion that fails gives 1, so scripts can tell
        // them apart.
        QTest::newRow("two texts") << QStringList{"insert", "a", "b"} << QByteArray() << true << 2
                                   << "Usage: tolka insert TEXT\n";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(bool, withDisplay);
        QFETCH(QString, message);
        const Outcome outcome = runTolka(arguments, input, withDisplay);
        // QTEST reads the expected value from the "status" column itself, which is why that column
        // is not fetched above.
        QTEST(outcome.status, "status");
        // Only the beginning is compared, so further lines may follow the message.
        QVERIFY2(outcome.err.startsWith(message), qPrintable(outcome.err));
        QCOMPARE(outcome.out, QString());
    }
};

// The private display must be up before the first child starts, because the children inherit its
// address from this environment. QCoreApplication is enough, as this process opens no window
// itself.
int main(int argc, char **argv)
{
    XvfbServer xvfb;
    const QString error = startPrivateDisplay(xvfb);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QCoreApplication app(argc, argv);
    InsertCommandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_x11_clipboard_cli.moc"
