// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka transcribe: its errors, any rate and channel count, the live
// updates, and its word error rate on Debian's LibriVox recordings against
// pocketsphinx_continuous on the same files.

#include "LibriVox.h"
#include "OddFiles.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka::test;

namespace {

// A status of -1 stands for a run with no exit code: the program did not start, crashed or was
// killed by the watchdog. No normal exit gives it, so comparing with 0, 1 or 2 also catches those
// cases.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects both output streams. The time limit turns a hang into an
// ordinary failed Run, whose output is left empty.
Run runProcess(const QString &program, const QStringList &arguments, int watchdogMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(watchdogMs)) {
        process.kill();
        // Waits until the killed child is really gone before the QProcess is destroyed.
        process.waitForFinished();
        return {};
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1 here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

Run transcribe(const QStringList &arguments, int watchdogMs = 60000)
{
    // The binary under test is named by the environment. If the variable is unset, the program
    // name is empty, nothing starts and the status is -1.
    return runProcess(qEnvironmentVariable("TOLKA_BINARY"), QStringList{"transcribe"} + arguments, watchdogMs);
}

// A 16-bit mono PCM WAV of silence whose header claims the given rate.
QString writeSilentWav(const QString &path, quint32 rate, quint32 frames)
{
    QByteArray wav;
    // The number of bytes written follows from the argument's type, so the two wrappers below fix
    // each field's width: u32(16) appends 10 00 00 00 and u16(16) appends 10 00.
    const auto put = [&wav](auto value) {
        value = qToLittleEndian(value);
        wav.append(reinterpret_cast<const char *>(&value), sizeof value);
    };
    const auto u32 = [&put](quint32 value) { put(value); };
    const auto u16 = [&put](quint16 value) { put(value); };
    const quint32 dataBytes = frames * 2;
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes, so 36 of them count,
    // plus the samples. 1600 frames are 3200 data bytes, which makes 3236 here and a file of 3244
    // bytes.
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    // Length of the format chunk's body, the six fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    u32(rate * 2); // bytes per second
    u16(2); // bytes per frame
    // Bits per sample; together with the one channel this gives the 2 bytes per frame above.
    u16(16);
    wav.append("data");
    u32(dataBytes);
    wav.append(QByteArray(dataBytes, '\0'));
    QFile file(path);
    // QVERIFY returns without a value and so cannot be used in a function that returns a QString.
    // Aborting also keeps a test from running on a file that was cut short.
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// These tests see the program only from outside: each starts the built binary as a child process
// and judges its exit status, standard output and standard error. No state passes from one test to
// the next.
class TranscriptionCliTest : public QObject {
    Q_OBJECT

    QString recording(int index) const { return libriVoxRecordings().value(index).path; }

private Q_SLOTS:
    // When this fails, Qt Test skips the other tests, so they may index the recordings up to 4
    // without checking the list again.
    void initTestCase()
    {
        QVERIFY2(QDir(englishModelDirectory).exists(), "the English model is missing: install pocketsphinx-en-us");
        QVERIFY2(libriVoxRecordings().size() == 5,
                 "the LibriVox recordings are missing: install pocketsphinx-testdata");
    }

    void errors_data()
    {
        // The rows show the two failure statuses: 1 when the file or the language cannot be
        // handled, 2 when the command line itself is wrong.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Any readable text file would do here; the source tree's CMakeLists.txt is one that is
        // sure to exist and is no audio.
        const QString readme = QString::fromUtf8(qgetenv("TOLKA_SOURCE_DIR")) + QStringLiteral("/CMakeLists.txt");
        // The expected text stops where the reason begins, since the test compares only the start
        // of the message.
        QTest::newRow("missing file") << QStringList{"/nonexistent/speech.wav"} << 1
                                      << "tolka transcribe: cannot read /nonexistent/speech.wav: ";
        QTest::newRow("not audio") << QStringList{readme} << 1 << "tolka transcribe: cannot read " + readme + ": ";
        QTest::newRow("unsupported locale")
            << QStringList{"--locale", "xx_XX", recording(1)} << 1
            << "tolka transcribe: The current language isn't supported for on-device transcription.";
        QTest::newRow("no file") << QStringList{"--raw"} << 2 << "tolka transcribe: expected one audio file";
        QTest::newRow("unknown option") << QStringList{"--bogus", recording(1)} << 2
                                        << "tolka transcribe: unknown option '--bogus'";
        // The cleanup options are parsed as by tolka clean.
        QTest::newRow("contradicting cleanup options")
            << QStringList{"--concise", "--no-concise", recording(1)} << 2
            << "tolka transcribe: --concise and --no-concise exclude each other; see 'tolka transcribe --help'";
        QTest::newRow("option without its value")
            << QStringList{recording(1), "--locale"} << 2 << "tolka transcribe: Missing value after '--locale'";
    }

    void errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run run = transcribe(arguments);
        QTEST(run.status, "status");
        QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
        // Exactly one newline: the error is a single line, with no usage text and no decoder log
        // around it.
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY(run.out.isEmpty());
    }

    // Opening a FIFO waits for a writer, and /dev/zero never ends; a link
    // to a recording is the recording.
    void onlyARegularFileIsTranscribed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a FIFO nobody writes to") << "fifo" << false;
        QTest::newRow("a link to /dev/zero") << "devzero link" << false;
        QTest::newRow("a directory") << "directory" << false;
        QTest::newRow("a link to a recording") << "link" << true;
    }

    void onlyARegularFileIsTranscribed()
    {
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        QTemporaryDir scratch;
        QString file = scratch.filePath(QStringLiteral("speech.wav"));
        if (kind == QLatin1String("fifo")) {
            QVERIFY(makeOddFile(file, OddFile::Fifo));
        } else if (kind == QLatin1String("devzero link")) {
            QVERIFY(makeOddFile(file, OddFile::LinkToDevZero));
        } else if (kind == QLatin1String("directory")) {
            // The scratch directory itself takes the file's place, and the expected message below
            // then names it.
            file = scratch.path();
        } else {
            // A tenth of a second of silence, under a name of its own because the link is to be
            // speech.wav.
            const QString target = writeSilentWav(scratch.filePath(QStringLiteral("silence.wav")), 16000, 1600);
            QVERIFY(QFile::link(target, file));
        }
        // A transcribe that waits on the file fails here instead of hanging.
        const Run run = transcribe({"--raw", file}, 20000);
        if (accepted) {
            // Silence holds no words, yet transcribing it counts as success.
            QVERIFY2(run.status == 0, qPrintable(run.err));
            return;
        }
        QCOMPARE(run.status, 1);
        // arg() fills in both places marked %1, so the path is expected twice in the message.
        QCOMPARE(run.err, QStringLiteral("tolka transcribe: cannot read %1: %1 is not a regular file\n").arg(file));
        QVERIFY(run.out.isEmpty());
    }

    // A header may claim any rate; absurd ones are refused before any
    // conversion, which would otherwise upsample without bound.
    void sampleRateBounds_data()
    {
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<bool>("accepted");
        // At 1 Hz a tenth of a second rounds down to 0 frames, so the test writes its minimum of
        // 64 instead. At 3999 Hz it writes 399 frames and at 384000 Hz 38400.
        QTest::newRow("1 Hz") << 1u << false;
        QTest::newRow("just under 4 kHz") << 3999u << false;
        QTest::newRow("4 kHz, the lowest") << 4000u << true;
        QTest::newRow("384 kHz, the highest") << 384000u << true;
        QTest::newRow("just over 384 kHz") << 384001u << false;
    }

    void sampleRateBounds()
    {
        QFETCH(quint32, rate);
        QFETCH(bool, accepted);
        QTemporaryDir scratch;
        // A tenth of a second at the file's own rate, at least a few frames.
        const QString file =
            writeSilentWav(scratch.filePath(QStringLiteral("silence.wav")), rate, std::max<quint32>(rate / 10, 64));
        const Run run = transcribe({"--raw", file});
        if (accepted) {
            QVERIFY2(run.status == 0, qPrintable(run.err));
            // An accepted rate must also leave standard error empty: no warning about the
            // conversion is expected.
            QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
            return;
        }
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err,
                 QStringLiteral("tolka transcribe: cannot read %1: the file's sample rate, %2 Hz, is outside "
                                "4000 to 384000 Hz\n")
                     .arg(file)
                     .arg(rate));
        QVERIFY(run.out.isEmpty());
    }

    void outputThatCannotBeWrittenFails()
    {
        QProcess process;
        // Every write to /dev/full fails for lack of space. Output this short may sit in a buffer
        // until it is flushed, so the program must notice an error that comes as late as the
        // flush. runProcess() captures standard output and cannot redirect it, hence the QProcess
        // used directly.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(qEnvironmentVariable("TOLKA_BINARY"), {"transcribe", "--raw", recording(1)});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardError(),
                 QByteArray("tolka transcribe: cannot write standard output: No space left on device\n"));
    }

    void anyRateAndChannelCount_data()
    {
        // Each row holds sox's output options with the file name last; sox picks the container
        // from the name's extension.
        QTest::addColumn<QStringList>("soxOutput");
        QTest::newRow("FLAC, 44.1 kHz stereo") << QStringList{"-r", "44100", "-c", "2", "speech.flac"};
        QTest::newRow("WAV, 48 kHz float mono")
            << QStringList{"-r", "48000", "-e", "floating-point", "-b", "32", "speech.wav"};
        QTest::newRow("WAV, 22.05 kHz 24-bit stereo")
            << QStringList{"-r", "22050", "-b", "24", "-c", "2", "speech.wav"};
    }

    void anyRateAndChannelCount()
    {
        QFETCH(QStringList, soxOutput);
        const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
        QVERIFY2(!sox.isEmpty(), "sox is missing: install sox");
        QTemporaryDir scratch;
        // takeLast() also removes the name from the list, so what remains in soxOutput are the
        // options alone. This has to come before the sox command is put together, where they stand
        // between the input and the output file.
        const QString output = scratch.filePath(soxOutput.takeLast());
        const Run converted = runProcess(sox, QStringList{recording(1)} + soxOutput + QStringList{output});
        QVERIFY2(converted.status == 0, qPrintable(converted.err));
        const Run run = transcribe({"--raw", output});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        // "he was not an ill disposed young man"
        const QStringList words = normalizedWords(run.out);
        QVERIFY2(words.size() >= 5 && words.startsWith(QStringLiteral("he")), qPrintable(run.out));
        // Up to three wrong words are tolerated, because resampling changes the samples and with
        // them, possibly, what the decoder hears.
        QVERIFY2(wordErrors(normalizedWords(libriVoxRecordings().value(1).reference), words) <= 3, qPrintable(run.out));
    }

    void liveUpdatesGoToStderr()
    {
        const Run run = transcribe({"--raw", "--live", recording(4)});
        QCOMPARE(run.status, 0);
        // With --live each line on standard error is one update. Skipping empty parts drops the
        // piece after the final newline, which would otherwise pass for the last update.
        const QStringList updates = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(updates.size() >= 3, qPrintable(run.err));
        // Each update is the whole live text so far; the last is the result.
        QCOMPARE(updates.last().trimmed(), run.out.trimmed());
        // Fewer words at first than at the end shows that updates arrive during decoding and not
        // just once with the result.
        QVERIFY(normalizedWords(updates.first()).size() < normalizedWords(run.out).size());
        // The same recording without --live must give the same text and a silent standard error,
        // so asking for updates does not change the result.
        const Run quiet = transcribe({"--raw", recording(4)});
        QVERIFY(quiet.err.isEmpty());
        QCOMPARE(quiet.out, run.out);
    }

    void printsTheCleanedTextByDefault()
    {
        const Run raw = transcribe({"--raw", recording(1)});
        const Run cleaned = transcribe({"--no-ai", recording(1)});
        QCOMPARE(cleaned.status, 0);
        // Guards the indexing below, since an empty transcript has no first character to
        // capitalize.
        QVERIFY2(!raw.out.trimmed().isEmpty(), qPrintable(raw.err));
        // Basic formatting: a capital first letter and a closing period.
        QString expected = raw.out.trimmed();
        expected[0] = expected.at(0).toUpper();
        // The cleaned text may differ from the raw one in just these two places: "he was" would
        // have to come out as "He was." and nothing else.
        QCOMPARE(cleaned.out.trimmed(), expected + QLatin1Char('.'));

        const Run badTone = transcribe({"--tone", "shouty", recording(1)});
        QCOMPARE(badTone.status, 2);
        QVERIFY2(badTone.err.startsWith("tolka transcribe: --tone takes one of"), qPrintable(badTone.err));
    }

    void wordErrorRateMatchesPocketSphinx()
    {
        const QString continuous = QStandardPaths::findExecutable(QStringLiteral("pocketsphinx_continuous"));
        QVERIFY2(!continuous.isEmpty(), "pocketsphinx_continuous is missing: install pocketsphinx");
        int references = 0;
        int ourErrors = 0;
        int theirErrors = 0;
        for (const Recording &recording : libriVoxRecordings()) {
            const QStringList reference = normalizedWords(recording.reference);
            const Run ours = transcribe({"--raw", recording.path});
            QVERIFY2(ours.status == 0, qPrintable(ours.err));
            // The decoder's log is discarded, so that standard output carries only the recognized
            // text.
            const Run theirs = runProcess(continuous, {"-infile", recording.path, "-logfn", "/dev/null"});
            QVERIFY2(theirs.status == 0, qPrintable(theirs.err));
            // Errors and words are added up over all recordings before dividing, so long
            // recordings weigh more. One error in 5 words and one in 20 make 2 of 25, or 8%, where
            // averaging the two rates would give 12.5%.
            references += reference.size();
            ourErrors += wordErrors(reference, normalizedWords(ours.out));
            theirErrors += wordErrors(reference, normalizedWords(theirs.out));
        }
        const double ourRate = 100.0 * ourErrors / references;
        const double theirRate = 100.0 * theirErrors / references;
        qInfo("WER: tolka transcribe %.1f%%, pocketsphinx_continuous %.1f%% over %d words", ourRate, theirRate,
              references);
        // The margin is two percentage points, not two percent of their rate: against 20.0% for
        // pocketsphinx_continuous, 22.0% still passes and 22.1% fails.
        QVERIFY2(ourRate <= theirRate + 2.0, qPrintable(QStringLiteral("%1 > %2 + 2").arg(ourRate).arg(theirRate)));
    }
};

QTEST_GUILESS_MAIN(TranscriptionCliTest)
#include "test_transcription_cli.moc"
