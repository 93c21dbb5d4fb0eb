// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// libcurl and libarchive serve only model downloads and the local
// language-model server, so the tolka binary does not link them: readelf
// finds no NEEDED entry for either, an idle desktop app (under a private
// Xvfb, no language model configured) has neither mapped after start-up, and
// a libcurl that is broken or cannot be loaded makes the configured
// language model unreachable, with the reason in the log, instead of
// stopping the app.

#include "XvfbServer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace tolka::test;

namespace {

// Checks from three sides that the tolka binary can do without libcurl and libarchive: its dynamic
// section, the memory map of a running app, and runs with an unusable libcurl placed ahead of the
// system's. The first two turn readelf or kernel text into a list of library names and pass it
// through downloadLibraries(), which must leave nothing. A failed read also gives an empty list,
// so those tests first require libQt6Core in it. The X server member is started by the idle-app
// test alone.
constexpr int watchdogMs = 30000;

// Takes the bracketed names from readelf's output: "(NEEDED) Shared library: [libQt6Core.so.6]"
// gives "libQt6Core.so.6". The result is empty both when readelf fails and when nothing matches,
// so a caller has to rule out failure before relying on an empty list.
QStringList neededLibraries(const QString &binary)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
    if (!readelf.waitForFinished(watchdogMs) || readelf.exitCode() != 0)
        return {};
    QStringList needed;
    static const QRegularExpression entry(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    for (const QString &line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch())
            needed.append(match.captured(1));
    }
    return needed;
}

// Matches substrings, so version suffixes make no difference: "libcurl.so.4" and
// "libcurl-gnutls.so.4" are both kept.
QStringList downloadLibraries(const QStringList &libraries)
{
    QStringList found;
    for (const QString &library : libraries) {
        if (library.contains(QLatin1String("libcurl")) || library.contains(QLatin1String("libarchive")))
            found.append(library);
    }
    return found;
}

// The shared objects mapped into a process, by file name.
QStringList mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList libraries;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // A line ending in "/usr/lib/libQt6Core.so.6" gives "libQt6Core.so.6"; anonymous memory
        // and entries such as [heap] have no slash and are skipped.
        const int slash = line.lastIndexOf('/');
        if (slash < 0)
            continue;
        const QString name = QString::fromLocal8Bit(line.mid(slash + 1));
        // One library is usually mapped in several segments with a line for each, so repeats are
        // dropped.
        if (name.contains(QLatin1String(".so")) && !libraries.contains(name))
            libraries.append(name);
    }
    return libraries;
}

} // namespace

class LazyLibrariesTest : public QObject {
    Q_OBJECT

    XvfbServer m_server;

private Q_SLOTS:
    // A failure here stops the whole run, so a missing tool is reported by name instead of as an
    // empty library list or a window that never appears.
    void initTestCase()
    {
        for (const char *tool : {"readelf", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing; run scripts/install-deps.sh --test").arg(tool)));
    }

    void binaryNeedsNeitherLibrary()
    {
        const QStringList needed = neededLibraries(qEnvironmentVariable("TOLKA_BINARY"));
        // readelf's format as this test reads it.
        QVERIFY2(needed.contains(QLatin1String("libQt6Core.so.6")), qPrintable(needed.join(QLatin1Char(' '))));
        // NEEDED entries are direct dependencies; a library pulled in through another one shows up
        // in the memory map that the next test reads.
        QCOMPARE(downloadLibraries(needed), QStringList());
    }

    void idleAppMapsNeitherLibrary()
    {
        const QString error = m_server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tolka/language-model.json")));

        // Copied after m_server.start(). DISPLAY is not inserted here, so the app gets the value
        // this process has by now, as does xdotool below.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps Qt on X11 even when the tests are run from a Wayland session.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // The wait below follows the app through its log lines, so the tolka categories have to be
        // on.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolka.*=true"));
        QProcess tolka;
        tolka.setProcessEnvironment(environment);
        tolka.start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
        QVERIFY(tolka.waitForStarted(watchdogMs));
        // A failing QVERIFY returns from the function, so the guard is set up as soon as the app
        // runs. It is declared after tolka and therefore acts before the QProcess is destroyed: a
        // polite terminate first, a kill if that times out, then a wait for the end.
        auto stop = qScopeGuard([&] {
            tolka.terminate();
            if (!tolka.waitForFinished(watchdogMs))
                tolka.kill();
            tolka.waitForFinished();
        });

        // Start-up is over once the window is up and the speech model loaded.
        QString err;
        // Output is accumulated because the awaited line may arrive split over two reads. The wait
        // also ends when the app exits, so a crash is reported at once with its log; the check
        // after it tells the two cases apart.
        const bool started = QTest::qWaitFor(
            [&] {
                err += QString::fromLocal8Bit(tolka.readAllStandardError());
                return err.contains(QLatin1String("loaded the speech model")) || tolka.state() != QProcess::Running;
            },
            watchdogMs);
        QVERIFY2(started && tolka.state() == QProcess::Running, qPrintable(err));
        QProcess xdotool;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The same QProcess is restarted on each poll, which requires the previous search
                // to have finished. The search prints window ids, so blank output means that no
                // visible window is titled exactly "Tolka" yet.
                xdotool.start(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                               QStringLiteral("^Tolka$")});
                xdotool.waitForFinished(10000);
                return !xdotool.readAllStandardOutput().trimmed().isEmpty();
            },
            watchdogMs));

        const QStringList mapped = mappedLibraries(tolka.processId());
        // The maps as this test reads them.
        QVERIFY2(mapped.join(QLatin1Char(' ')).contains(QLatin1String("libQt6Core.so")),
                 qPrintable(mapped.join(QLatin1Char(' '))));
        QCOMPARE(downloadLibraries(mapped), QStringList());
    }

    void brokenLibcurlMakesTheModelUnreachable_data()
    {
        QTest::addColumn<QString>("libraryDirectory");
        QTest::addColumn<QString>("reason");
        // The expected text ends at the colon because further detail may follow it; the test looks
        // for it as a substring.
        QTest::newRow("libcurl without its functions") << qEnvironmentVariable("TOLKA_TEST_LIBCURL_EMPTY")
                                                       << QStringLiteral("the installed libcurl is unusable: ");
        QTest::newRow("libcurl that cannot be loaded")
            << qEnvironmentVariable("TOLKA_TEST_LIBCURL_UNLOADABLE")
            << QStringLiteral("libcurl is not installed (Debian package libcurl4)");
    }

    void brokenLibcurlMakesTheModelUnreachable()
    {
        QFETCH(QString, libraryDirectory);
        QFETCH(QString, reason);
        // Without this file the loader would go on to the system's libcurl and the test would
        // exercise a working library.
        QVERIFY(QFile::exists(libraryDirectory + QStringLiteral("/libcurl.so.4")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The loader searches LD_LIBRARY_PATH before the system directories, so the broken libcurl
        // shadows the installed one.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryDirectory);
        // Nothing listens on port 1; with a working libcurl the reason
        // would be a refused connection.
        environment.insert(QStringLiteral("TOLKA_LLM_ENDPOINT"), QStringLiteral("http://127.0.0.1:1/v1"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolka.*=true"));
        QProcess clean;
        clean.setProcessEnvironment(environment);
        clean.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("clean"), QStringLiteral("--ai")});
        QVERIFY(clean.waitForStarted(watchdogMs));
        clean.write("send it");
        // Ends the child's standard input, so a read up to end of file can return instead of
        // blocking until the watchdog.
        clean.closeWriteChannel();
        QVERIFY(clean.waitForFinished(watchdogMs));
        const QString err = QString::fromLocal8Bit(clean.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(clean.exitStatus(), QProcess::NormalExit);
        QCOMPARE(clean.exitCode(), 0);
        // The text still comes out tidied without the model: "send it" gains its capital and full
        // stop, with no newline after it.
        QCOMPARE(clean.readAllStandardOutput(), QByteArray("Send it."));
        QVERIFY2(err.contains(QStringLiteral("not reachable: ") + reason), qPrintable(err));
        QVERIFY2(err.contains(
                     QLatin1String("The language-model server at http://127.0.0.1:1/v1 doesn't answer right now.")),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(LazyLibrariesTest)
#include "test_lazy_libraries.moc"
