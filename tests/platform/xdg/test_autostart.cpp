// Launch at login through the XDG autostart entry, on real files under the
// test's private XDG_CONFIG_HOME.

#include "platform/xdg/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace tolka;

namespace {

// Checks the autostart entry against the bytes on disk: a test plants or reads back the desktop
// file itself, while XdgAutostartEntry registers, unregisters and reports its state. Both sides
// find the file through the static entryPath(), which follows XDG_CONFIG_HOME, so that variable
// has to name a disposable directory before the program starts. The one piece of shared state is
// that file, and init() clears it before each test function and each data row. Two data tables
// cover which contents count as enabled and how a program path is escaped for the Exec line.
void writeEntry(const QByteArray &text)
{
    // init() takes the folder away as well, and opening a file for writing does not create its
    // parent directories.
    QDir().mkpath(QFileInfo(XdgAutostartEntry::entryPath()).absolutePath());
    QFile file(XdgAutostartEntry::entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A missing or unopenable entry also reads as empty bytes, so a check that some text is absent
// means something only beside a check that the entry is enabled.
QByteArray readEntry()
{
    QFile file(XdgAutostartEntry::entryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class AutostartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The file has to go before the folder, since rmdir() removes an empty directory and
        // nothing else. If neither exists both calls just return false, which is ignored.
        QFile::remove(XdgAutostartEntry::entryPath());
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).rmdir(QStringLiteral("autostart"));
    }

    void entryLivesInTheConfigHome()
    {
        QCOMPARE(XdgAutostartEntry::entryPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/tolka.desktop");
    }

    void enabledState_data()
    {
        QTest::addColumn<QByteArray>("contents"); // empty: no file
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("plain entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=tolka\n") << true;
        QTest::newRow("Hidden=true: switched off by the desktop")
            << QByteArray("[Desktop Entry]\nExec=tolka\nHidden=true\n") << false;
        QTest::newRow("Hidden with spaces around =") << QByteArray("[Desktop Entry]\nHidden = true\n") << false;
        QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
        QTest::newRow("Hidden in another group does not count")
            << QByteArray("[Desktop Entry]\nExec=tolka\n[Desktop Action x]\nHidden=true\n") << true;
        QTest::newRow("a key that only starts with Hidden")
            << QByteArray("[Desktop Entry]\nHiddenness=true\n") << true;
    }

    void enabledState()
    {
        QFETCH(QByteArray, contents);
        if (!contents.isEmpty())
            writeEntry(contents);
        // Some rows expected to be enabled name another command than this path or have no Exec
        // line at all: the state follows the file and its Hidden key, not the command.
        XdgAutostartEntry entry(QStringLiteral("/usr/bin/tolka"));
        QTEST(entry.isEnabled(), "enabled");
    }

    void registerWritesTheEntryAndUnregisterRemovesIt()
    {
        XdgAutostartEntry entry(QStringLiteral("/usr/bin/tolka"));
        QCOMPARE(entry.registerItem(), std::nullopt);
        QVERIFY(entry.isEnabled());
        const QByteArray text = readEntry();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The newlines around each key pin it to a whole line, so a longer command or a key such
        // as TryExec would not match.
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=/usr/bin/tolka\n"));
        QVERIFY(text.contains("\nIcon=app.tolka.Tolka\n"));

        QCOMPARE(entry.unregisterItem(), std::nullopt);
        QVERIFY(!QFile::exists(XdgAutostartEntry::entryPath()));
        QVERIFY(!entry.isEnabled());
        // Already gone: nothing to do, nothing failed.
        QCOMPARE(entry.unregisterItem(), std::nullopt);
    }

    void registerReplacesAnEntryTheDesktopHid()
    {
        writeEntry("[Desktop Entry]\nExec=old\nHidden=true\n");
        XdgAutostartEntry entry(QStringLiteral("/usr/bin/tolka"));
        QVERIFY(!entry.isEnabled());
        QCOMPARE(entry.registerItem(), std::nullopt);
        QVERIFY(entry.isEnabled());
        QVERIFY(!readEntry().contains("Hidden"));
    }

    void registerFailureIsReported()
    {
        // A file where the autostart folder should be.
        QFile blocker(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart");
        // Opening for writing creates the file. A regular file of that name stops the folder from
        // being made even for root, whom a mode change would not stop.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgAutostartEntry entry(QStringLiteral("/usr/bin/tolka"));
        const std::optional<QString> failure = entry.registerItem();
        QVERIFY(failure.has_value());
        QVERIFY(!failure->isEmpty());
        QVERIFY(!entry.isEnabled());
        // init() removes the desktop file and an empty folder, not a file named autostart, so the
        // blocker has to be cleared here for the tests that follow.
        QVERIFY(blocker.remove());
    }

    void execArgument_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain path") << "/usr/bin/tolka" << "/usr/bin/tolka";
        QTest::newRow("space: quoted") << "/opt/my apps/tolka" << "\"/opt/my apps/tolka\"";
        // A single % starts a field code such as %f in an Exec value, so a literal one is written
        // twice. It needs no quotes.
        QTest::newRow("percent doubled") << "/opt/100%/tolka" << "/opt/100%%/tolka";
        // Inside quotes " ` $ \ take a backslash; the value's string escaping
        // then doubles every backslash.
        QTest::newRow("dollar and quote") << "/opt/$x\"y/tolka" << "\"/opt/\\\\$x\\\\\"y/tolka\"";
        // One backslash becomes two inside the quotes and four after string escaping, which this
        // literal spells as eight.
        QTest::newRow("backslash") << "/opt/a\\b/tolka" << "\"/opt/a\\\\\\\\b/tolka\"";
        QTest::newRow("semicolon would end nothing, but is quoted") << "/opt/a;b/tolka" << "\"/opt/a;b/tolka\"";
        // The newline gets string escaping alone: the file holds one backslash and the letter n.
        QTest::newRow("newline cannot break the line") << "/opt/a\nb/tolka" << "\"/opt/a\\nb/tolka\"";
    }

    void execArgument()
    {
        QFETCH(QString, program);
        QTEST(desktopEntryExecArgument(program), "exec");
    }

    void entryWithAnOddPathStaysOneLine()
    {
        XdgAutostartEntry entry(QStringLiteral("/opt/a\nHidden=true/tolka"));
        QCOMPARE(entry.registerItem(), std::nullopt);
        QVERIFY(entry.isEnabled());
        // The raw bytes are searched too, because a line that broke out would read
        // Hidden=true/tolka, whose value is not plain true.
        QCOMPARE(readEntry().count("\nHidden"), 0);
    }
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "test_autostart.moc"
