// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The executable's help, version and usage errors, and every command's
// handling of standard streams that fail: output to a full disk, input that
// is a directory or closed, and input that is not UTF-8.

#include <QProcess>
#include <QTest>

// Starts the binary named by TOLKA_BINARY as a child process and checks its exit status and both
// output streams. Qt Test runs a slot once for each row its matching _data slot adds. The help and
// usage cases start the binary directly through run(), while the stream cases need redirections
// and so go through sh. In the rows, success gives status 0, a failing stream or bad input 1, and
// an unknown command 2.
class CliTest : public QObject {
    Q_OBJECT

    static QProcess *run(const QStringList &arguments)
    {
        // The caller owns the returned process; both callers put it straight into a unique_ptr.
        auto *process = new QProcess;
        process->start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
        // Blocks until the child ends, so callers can read the exit code and the collected output
        // without an event loop.
        process->waitForFinished(30000);
        return process;
    }

private Q_SLOTS:
    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Not fetched in the test body: QTEST looks this column up by name, so renaming it means
        // changing the string there too.
        QTest::addColumn<int>("status");
        // A prefix, except that an empty value demands an empty standard output. An empty
        // stderrContains demands nothing, since every string contains the empty one.
        QTest::addColumn<QString>("stdoutStart");
        QTest::addColumn<QString>("stderrContains");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: tolka"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: tolka"
                            << "";
        // The newline is part of the expected prefix, so anything printed after the version on the
        // same line fails the row.
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tolka " TOLKA_VERSION "\n"
                                   << "";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << ""
                                         << "unknown command 'frobnicate'";
    }

    void commandHelp_data()
    {
        QTest::addColumn<QString>("command");
        // streamFailures_data() repeats this list; a new command belongs in both.
        for (const char *command : {"clean", "transcribe", "insert", "diagnose"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }

    void commandHelp()
    {
        QFETCH(QString, command);
        for (const char *flag : {"--help", "-h"}) {
            std::unique_ptr<QProcess> process(run({command, QLatin1String(flag)}));
            QCOMPARE(process->exitCode(), 0);
            const QString out = QString::fromUtf8(process->readAllStandardOutput());
            // The command's name must follow, because the general help also starts with "Usage:
            // tolka": for clean, the output has to begin with "Usage: tolka clean".
            QVERIFY2(out.startsWith(QStringLiteral("Usage: tolka ") + command), qPrintable(out));
            QVERIFY2(out.contains(QLatin1String("Exit status")), qPrintable(out));
            QCOMPARE(process->readAllStandardError(), QByteArray());
        }
    }

    // Each runs under sh, whose redirections set up the streams; $0 is the
    // tolka binary.
    void streamFailures_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Every write to /dev/full fails with ENOSPC, whose system text ends this message. The
        // newline matters, as the test compares the end of standard error.
        const QString full = QStringLiteral("cannot write standard output: No space left on device\n");
        QTest::newRow("help to a full disk") << R"("$0" --help > /dev/full)" << 1 << "tolka: " + full;
        QTest::newRow("version to a full disk") << R"("$0" --version > /dev/full)" << 1 << "tolka: " + full;
        // Here the error carries the command's name, "tolka clean: " for example, where the two
        // rows above expect plain "tolka: ".
        for (const char *command : {"clean", "transcribe", "insert", "diagnose"})
            QTest::addRow("%s help to a full disk", command)
                << QStringLiteral(R"("$0" %1 --help > /dev/full)").arg(QLatin1String(command)) << 1
                << QStringLiteral("tolka %1: ").arg(QLatin1String(command)) + full;
        QTest::newRow("clean to a full disk")
            << R"(echo hello | "$0" clean --no-ai > /dev/full)" << 1 << "tolka clean: " + full;
        // The shell closes descriptor 1 before tolka starts, so the expected reason differs from
        // that of a full disk.
        QTest::newRow("clean with standard output closed")
            << R"(echo hello | "$0" clean --no-ai >&-)" << 1
            << "tolka clean: cannot write standard output: it is closed\n";
        QTest::newRow("clean instructions to a full disk")
            << R"("$0" clean --print-instructions > /dev/full)" << 1 << "tolka clean: " + full;
        QTest::newRow("clean from a directory")
            << R"("$0" clean --no-ai < /)" << 1 << "tolka clean: cannot read standard input: Is a directory\n";
        QTest::newRow("clean with standard input closed")
            << R"("$0" clean --no-ai <&-)" << 1 << "tolka clean: cannot read standard input: it is closed\n";
        // Octal 377 is the byte 0xFF, which occurs nowhere in valid UTF-8. The raw string leaves
        // the backslash for printf to interpret.
        QTest::newRow("clean of invalid UTF-8")
            << R"(printf 'a\377b' | "$0" clean --no-ai)" << 1 << "tolka clean: standard input is not valid UTF-8\n";
        QTest::newRow("insert from a directory")
            << R"("$0" insert - < /)" << 1 << "tolka insert: cannot read standard input: Is a directory\n";
        QTest::newRow("insert with standard input closed")
            << R"("$0" insert - <&-)" << 1 << "tolka insert: cannot read standard input: it is closed\n";
        QTest::newRow("insert of invalid UTF-8 from standard input")
            << R"(printf 'a\377b' | "$0" insert -)" << 1 << "tolka insert: standard input is not valid UTF-8\n";
        // Only standard input can carry this case: a program argument ends at its first NUL.
        QTest::newRow("insert of a NUL from standard input")
            << R"(printf 'a\000b' | "$0" insert -)" << 1
            << "tolka insert: standard input holds a NUL character; the window would get only the text before it\n";
        // The script itself contains a parenthesis followed by a quote, which would end a plain
        // raw string early; hence the sh delimiter.
        QTest::newRow("insert of an invalid UTF-8 argument")
            << R"sh("$0" insert "$(printf 'a\377b')")sh" << 1 << "tolka insert: the text is not valid UTF-8\n";
        QTest::newRow("diagnose to a full disk") << R"("$0" diagnose > /dev/full)" << 1 << "tolka diagnose: " + full;
    }

    void streamFailures()
    {
        QFETCH(QString, script);
        QFETCH(QString, error);
        QProcess process;
        // No display: insert must fail on its input, before it looks for one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(environment);
        // The argument after the script becomes $0, so the binary's path needs no quoting inside
        // the script.
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, qEnvironmentVariable("TOLKA_BINARY")});
        QVERIFY(process.waitForFinished(30000));
        // A crash of tolka shows up here or, if the shell outlives it, as an exit code above 128;
        // either way the row fails.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QTEST(process.exitCode(), "status");
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // diagnose may say more about this machine before it fails to write.
        QVERIFY2(err.endsWith(error), qPrintable(err));
        // For the rows that fail on input, this rules out partial output before the error.
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdoutStart);
        QFETCH(QString, stderrContains);
        std::unique_ptr<QProcess> process(run(arguments));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QTEST(process->exitCode(), "status");
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        const QString err = QString::fromUtf8(process->readAllStandardError());
        if (stdoutStart.isEmpty())
            QVERIFY2(out.isEmpty(), qPrintable(out));
        else
            QVERIFY2(out.startsWith(stdoutStart), qPrintable(out));
        QVERIFY2(err.contains(stderrContains), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
