// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The desktop app started in a language whose speech model is damaged: the
// recognizer would end the process while loading it at start-up, so the app
// checks the model in a child first, says why it cannot be used, and keeps
// running.

#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace tolka::test;

// Builds a German speech model in a temporary data directory out of links to the installed English
// one, replaces only its mdef file with a bad one, and points the binary there through
// XDG_DATA_HOME and the locale. One test cuts mdef short and checks that the running app reports
// it and stays up, and that diagnose fails on it. The other fills mdef with terminal control
// sequences and checks that the commands' output carries none of them. The Xvfb server started in
// initTestCase() lasts for the whole run.
class DamagedModelTest : public QObject {
    Q_OBJECT

    XvfbServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        // An empty string means success. If this check fails, Qt Test skips the test functions.
        const QString error = m_server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void appSurvivesADamagedModelAtStartUp()
    {
        // Declared before the processes, so it is destroyed after them and the model stays in
        // place while they run.
        QTemporaryDir data;
        const QString english = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
        const QDir model(data.filePath(QStringLiteral("tolka/models/de-DE")));
        QVERIFY(QDir().mkpath(model.filePath(QStringLiteral("am"))));
        QVERIFY(QFile::link(english + QStringLiteral("/en-us.lm.bin"), model.filePath(QStringLiteral("de.lm.bin"))));
        QVERIFY(
            QFile::link(english + QStringLiteral("/cmudict-en-us.dict"), model.filePath(QStringLiteral("de.dict"))));
        const QDir acoustic(english + QStringLiteral("/en-us"));
        for (const QString &name : acoustic.entryList(QDir::Files)) {
            // mdef must not be linked: opening the link for writing below would truncate the
            // installed original.
            if (name != QLatin1String("mdef"))
                QVERIFY(QFile::link(acoustic.filePath(name), model.filePath(QStringLiteral("am/") + name)));
        }
        // A truncated model definition crashes the recognizer outright.
        QFile original(acoustic.filePath(QStringLiteral("mdef")));
        // A machine without the English model fails here, as links to absent files are still
        // created.
        QVERIFY(original.open(QIODevice::ReadOnly));
        QFile truncated(model.filePath(QStringLiteral("am/mdef")));
        QVERIFY(truncated.open(QIODevice::WriteOnly));
        truncated.write(original.read(3000));
        // Closing flushes the buffered bytes to disk before the app reads the file.
        truncated.close();

        QProcess tolka;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        // LC_ALL overrides LANG and the other locale variables, so a value inherited from the test
        // run cannot select another language.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        tolka.setProcessEnvironment(environment);
        tolka.start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
        QVERIFY(tolka.waitForStarted());
        QString err;
        // Each read drains the pipe, so the text is collected in err and a message arriving in
        // pieces is still found. The wait also ends when the process does, so a crash fails at the
        // state check below and not after a minute.
        const bool said = QTest::qWaitFor(
            [&] {
                err += QString::fromLocal8Bit(tolka.readAllStandardError());
                return err.contains(QLatin1String("cannot be loaded")) || tolka.state() == QProcess::NotRunning;
            },
            60000);
        QVERIFY2(said, qPrintable(err));
        QVERIFY2(tolka.state() == QProcess::Running, qPrintable(err));
        // A crash could still follow the message, so the app has to survive another second.
        QTest::qWait(1000);
        QVERIFY2(tolka.state() == QProcess::Running, qPrintable(err));

        // tolka diagnose names the model and fails.
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment);
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        QVERIFY(diagnose.waitForFinished(60000));
        const QString report = QString::fromUtf8(diagnose.readAllStandardOutput());
        QVERIFY2(report.contains(QStringLiteral("FAIL  speech model")) && report.contains(model.absolutePath()),
                 qPrintable(report));
        QCOMPARE(diagnose.exitCode(), 1);

        tolka.terminate();
        QVERIFY(tolka.waitForFinished(30000));
    }

    // A model file whose bytes are terminal controls: the recognizer quotes
    // them in its error, and the commands print that error.
    void commandsPrintNoEscapesFromTheModel_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Must appear in the output: it shows that the recognizer's error with the file's bytes
        // was printed, without which the absence of escapes would prove nothing.
        QTest::addColumn<QString>("said");

        // x.wav is relative and resolves through the working directory set below.
        QTest::newRow("transcribe") << QStringList{"transcribe", "--locale", "de_DE", "x.wav"} << "read garbage";
        QTest::newRow("diagnose") << QStringList{"diagnose"} << "read garbage";
    }

    void commandsPrintNoEscapesFromTheModel()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);

        QTemporaryDir data;
        const QString english = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
        const QDir model(data.filePath(QStringLiteral("tolka/models/de-DE")));
        QVERIFY(QDir().mkpath(model.filePath(QStringLiteral("am"))));
        QVERIFY(QFile::link(english + QStringLiteral("/en-us.lm.bin"), model.filePath(QStringLiteral("de.lm.bin"))));
        QVERIFY(
            QFile::link(english + QStringLiteral("/cmudict-en-us.dict"), model.filePath(QStringLiteral("de.dict"))));
        const QDir acoustic(english + QStringLiteral("/en-us"));
        for (const QString &name : acoustic.entryList(QDir::Files)) {
            if (name != QLatin1String("mdef"))
                QVERIFY(QFile::link(acoustic.filePath(name), model.filePath(QStringLiteral("am/") + name)));
        }
        QFile mdef(model.filePath(QStringLiteral("am/mdef")));
        QVERIFY(mdef.open(QIODevice::WriteOnly));
        // A window title sequence, a clear-screen sequence, the right-to-left override U+202E and
        // the line separator U+2028, the last written as its UTF-8 bytes.
        mdef.write("garbage\033]0;PWNED\007\033[2J\u202E\xe2\x80\xa8\n");
        mdef.close();
        // A second of silence, 16 kHz mono.
        QFile wav(data.filePath(QStringLiteral("x.wav")));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        // 16000 samples of 2 bytes each.
        const quint32 bytes = 32000;
        // The explicit length is needed because the literal holds NUL bytes. The two runs of
        // underscores, at offsets 4 and 40, are overwritten with the sizes.
        QByteArray header("RIFF____WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data____", 44);
        // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 + 32000 = 32036.
        qToLittleEndian<quint32>(36 + bytes, header.data() + 4);
        qToLittleEndian<quint32>(bytes, header.data() + 40);
        wav.write(header + QByteArray(bytes, '\0'));
        wav.close();

        QProcess tolka;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        // No server answers there, so the result does not depend on the machine's sound server.
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/tolka-test-socket"));
        tolka.setProcessEnvironment(environment);
        tolka.setWorkingDirectory(data.path());
        tolka.start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
        QVERIFY(tolka.waitForFinished(60000));
        const QByteArray printed = tolka.readAllStandardOutput() + tolka.readAllStandardError();
        QVERIFY2(printed.contains(said.toUtf8()), printed.constData());
        // Dropping just the ESC byte would not pass, as "[2J" and the title text must be gone too.
        // The failure message is percent-encoded so that it does not send the same controls to the
        // terminal running the test.
        QVERIFY2(!printed.contains("PWNED") && !printed.contains("[2J") && !printed.contains('\033')
                     && !printed.contains('\007') && !printed.contains("\xe2\x80\xae")
                     && !printed.contains("\xe2\x80\xa8"),
                 printed.toPercentEncoding(" /:(),.-\n").constData());
        QCOMPARE(tolka.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(DamagedModelTest)
#include "test_damaged_model.moc"
