// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The whisper recognizer as a user reaches it from the command line:
// `tolka transcribe --model` with a model folder, and `tolka model`.

#include "E2eSupport.h"
#include "WhisperTinyFolder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tolka::test;

namespace {

// status stays -1 unless the process ended normally, so a run that timed out, crashed or did not
// start matches none of the exit codes the tests expect (0, 1 and 2).
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Blocks until the binary named in TOLKA_BINARY ends. The default environment is the test's own;
// modelCommands passes an edited copy instead.
Run runTolka(const QStringList &arguments,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromLocal8Bit(qgetenv("TOLKA_BINARY")), arguments);
    Run run;
    // Two minutes, in milliseconds. After kill() the second wait reaps the child, so the QProcess
    // is not destroyed while it still runs. out and err stay empty on this path.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Trimmed so that a final newline does not upset the comparison with an empty string or the
    // check for a closing full stop.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// 16 kHz mono 16-bit silence.
QString silentWav(const QTemporaryDir &dir, double seconds)
{
    // The file lives inside dir, so the caller must keep dir until the run that reads it is over.
    const QString path = dir.filePath(QStringLiteral("silence.wav"));
    QByteArray out;
    // With -n sox has no input file and yields silence; trim 0 N sets its length. 3 seconds at
    // 16000 Hz make 48000 samples.
    runProgram(QStringLiteral("sox"),
               {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-b"),
                QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), path, QStringLiteral("trim"),
                QStringLiteral("0"), QString::number(seconds)},
               &out);
    return path;
}

} // namespace

class WhisperCliTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transcribesWithCapitalsAndPunctuation()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        const QString id = QStringLiteral("sense_and_sensibility_01_austen_64kb-0870");
        const Run run = runTolka({QStringLiteral("transcribe"), QStringLiteral("--raw"), QStringLiteral("--model"),
                                  folder, librivoxWav(id)});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        // The name as a writer spells it, and a full stop at the end.
        QVERIFY2(run.out.contains(QLatin1String("Mr. John Dashwood")), qPrintable(run.out));
        QVERIFY2(run.out.endsWith(QLatin1Char('.')), qPrintable(run.out));
        // The checks above look at spelling and the last character; this one bounds the errors
        // over the whole text and leaves room for a few.
        const double wer = wordErrorRate(librivoxReference(id), run.out);
        QVERIFY2(wer <= 10, qPrintable(QStringLiteral("WER %1: %2").arg(wer).arg(run.out)));
    }

    void silenceGivesNoText()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QTemporaryDir dir;
        const Run run = runTolka({QStringLiteral("transcribe"), QStringLiteral("--raw"), QStringLiteral("--model"),
                                  folder, silentWav(dir, 3)});
        // The status comes first, since a run that failed before printing would also leave stdout
        // empty.
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    // An entry in files is a name to copy from the real model folder, with an optional suffix:
    // ":truncated" copies the first half, ":fifo" puts a named pipe there instead.
    void aFolderThatIsNoModelIsAnError_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("message");
        QTest::newRow("an empty folder") << QStringList{} << "lacks the model's files";
        QTest::newRow("the weights cut short")
            << QStringList{"config.json", "generation_config.json", "vocab.json",
                           "merges.txt",  "added_tokens.json",      "model.safetensors:truncated"}
            << "model.safetensors";
        // Opening a FIFO for reading blocks while nobody writes to it. A program that did so would
        // hang until runTolka kills it, and the row would see -1 instead of 1.
        QTest::newRow("a FIFO in config.json's place")
            << QStringList{"config.json:fifo", "generation_config.json", "vocab.json", "merges.txt", "added_tokens.json",
                           "model.safetensors"}
            << "config.json cannot be read";
        QTest::newRow("a FIFO in the weights' place")
            << QStringList{"config.json", "generation_config.json", "vocab.json", "merges.txt", "added_tokens.json",
                           "model.safetensors:fifo"}
            << "model.safetensors";
    }

    void aFolderThatIsNoModelIsAnError()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QFETCH(QStringList, files);
        QFETCH(QString, message);
        QTemporaryDir model;
        // Taken by value because the suffix is cut off below. "model.safetensors:truncated"
        // becomes "model.safetensors"; a name without a colon comes back whole.
        for (QString file : files) {
            const bool truncated = file.endsWith(QLatin1String(":truncated"));
            const bool fifo = file.endsWith(QLatin1String(":fifo"));
            file = file.section(QLatin1Char(':'), 0, 0);
            if (fifo) {
                QVERIFY(::mkfifo(QFile::encodeName(model.filePath(file)).constData(), 0600) == 0);
                continue;
            }
            // source and copy are closed at the end of each pass, so the bytes are on disk before
            // the binary runs.
            QFile source(folder + QLatin1Char('/') + file);
            QVERIFY(source.open(QIODevice::ReadOnly));
            QFile copy(model.filePath(file));
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(truncated ? source.read(source.size() / 2) : source.readAll());
        }
        QTemporaryDir dir;
        const Run run =
            runTolka({QStringLiteral("transcribe"), QStringLiteral("--model"), model.path(), silentWav(dir, 1)});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    // The rows expect 2 where the command line itself is refused, and 1 where it is well formed
    // but cannot be carried out.
    void modelCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output"); // in stdout or stderr
        QTest::newRow("list: the known models, none installed")
            << QStringList{"model", "list"} << 0 << "openai/whisper-base";
        QTest::newRow("install offline: not installed yet, and how to")
            << QStringList{"model", "install", "openai/whisper-tiny"} << 1 << "tolka model install";
        QTest::newRow("remove what is not there")
            << QStringList{"model", "remove", "openai/whisper-tiny"} << 1 << "is not installed";
        QTest::newRow("a name that is no repository")
            << QStringList{"model", "install", "../../etc"} << 2 << "is not a model of the hub";
        QTest::newRow("no action") << QStringList{"model"} << 2 << "expected list, install or remove";
    }

    void modelCommands()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir cache;
        // A copy of the full environment with two variables replaced: the hub cache becomes an
        // empty temporary folder, so models installed on the machine do not change the outcome,
        // and the hub is set offline.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HF_HUB_CACHE"), cache.path());
        environment.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
        const Run run = runTolka(arguments, environment);
        QTEST(run.status, "status");
        QFETCH(QString, output);
        QVERIFY2(run.out.contains(output) || run.err.contains(output), qPrintable(run.out + run.err));
        // Nothing is written to a cache a command only looked at.
        QVERIFY(QDir(cache.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
};

QTEST_GUILESS_MAIN(WhisperCliTest)
#include "test_whisper_cli.moc"
