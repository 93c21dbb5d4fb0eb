// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Launch at login through the XDG autostart entry, on real files under the
// test's private XDG_CONFIG_HOME.

#include "platform/xdg/Autostart.h"

#include "OddFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace tolka;

namespace {

// Creates the folder if needed and replaces any earlier contents. The file is closed on return, so
// the text can be read straight away. A QVERIFY that fails in here records the failure but leaves
// only this helper, not the calling test.
void writeEntry(const QByteArray &text, const QString &path = XdgAutostartEntry::entryPath())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A file that cannot be opened reads as empty, just like an empty file, which is why stateOf()
// tests for existence first.
QByteArray readEntry(const QString &path = XdgAutostartEntry::entryPath())
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The states an entry file can be in, for the tables of old and new names.
enum class Entry { None, Enabled, Hidden };

// Both texts name /usr/bin/tolka, while legacyEntry() builds its entry with /opt/tolka/bin/tolka.
// The Exec line therefore tells a moved or kept file from one the migration wrote.
const QByteArray enabledText("[Desktop Entry]\nType=Application\nExec=/usr/bin/tolka\n");
const QByteArray hiddenText("[Desktop Entry]\nType=Application\nExec=/usr/bin/tolka\nHidden=true\n");

// Entry::None writes nothing and removes nothing, so a file already at the path stays there.
void place(Entry entry, const QString &path)
{
    if (entry == Entry::Enabled)
        writeEntry(enabledText, path);
    else if (entry == Entry::Hidden)
        writeEntry(hiddenText, path);
}

// A plain text search that knows nothing of groups or spaces around the equals sign. It suits the
// two texts above and the entries registerItem() writes, not desktop files in general.
Entry stateOf(const QString &path)
{
    if (!QFile::exists(path))
        return Entry::None;
    return readEntry(path).contains("\nHidden=true") ? Entry::Hidden : Entry::Enabled;
}

} // namespace

// Lets QFETCH and addColumn carry the enum. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Entry)

class AutostartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so every case starts with
    // neither entry present.
    void init()
    {
        QFile::remove(XdgAutostartEntry::entryPath());
        QFile::remove(XdgAutostartEntry::legacyEntryPath());
        // rmdir only removes an empty folder, so the files have to go first.
        // registerFailureIsReported() needs the name free to put a plain file there.
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).rmdir(QStringLiteral("autostart"));
    }

    // A FIFO would block a plain open, and a link to /dev/zero a plain read,
    // for ever; neither is an entry this program wrote.
    void anEntryThatIsNoFileIsNotEnabled_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("a FIFO nobody writes to") << int(test::OddFile::Fifo);
        QTest::newRow("a link to /dev/zero") << int(test::OddFile::LinkToDevZero);
    }

    void anEntryThatIsNoFileIsNotEnabled()
    {
        QFETCH(int, kind);
        const QString path = XdgAutostartEntry::entryPath();
        QVERIFY(test::makeOddFile(path, test::OddFile(kind)));
        // The result is an optional: empty if the read did not finish in time, otherwise the
        // answer of isEnabled(). The two checks below tell these cases apart.
        const auto enabled = test::finishesWithin<bool>([] {
            XdgAutostartEntry entry(QStringLiteral("/usr/bin/tolka"));
            return entry.isEnabled();
        });
        // Removed before the checks, because a failing QVERIFY leaves the function at once.
        QVERIFY(QFile::remove(path));
        QVERIFY2(enabled, "reading the entry blocked");
        QVERIFY(!*enabled);
    }

    void entryLivesInTheConfigHome()
    {
        // Named for the app id: the desktop names the entry's scope from it.
        QCOMPARE(XdgAutostartEntry::entryPath(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/app.tolka.Tolka.desktop");
        QCOMPARE(XdgAutostartEntry::legacyEntryPath(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/tolka.desktop");
    }

    // Every pair of old (tolka.desktop) and new (app.tolka.Tolka.desktop)
    // entry states: what launch at login reads as, what the start-up
    // migration leaves, and that switching on or off then holds.
    void legacyEntry_data()
    {
        QTest::addColumn<Entry>("legacy");
        QTest::addColumn<Entry>("current");
        QTest::addColumn<bool>("enabled"); // before and after the migration
        QTest::addColumn<Entry>("migrated"); // the new entry after it
        QTest::addColumn<bool>("rewritten"); // the migration wrote Tolka's own text
        QTest::newRow("neither") << Entry::None << Entry::None << false << Entry::None << false;
        QTest::newRow("new name only, enabled") << Entry::None << Entry::Enabled << true << Entry::Enabled << false;
        QTest::newRow("new name only, hidden") << Entry::None << Entry::Hidden << false << Entry::Hidden << false;
        // The old text is moved unchanged, so its Exec line still names /usr/bin/tolka and
        // rewritten is false.
        QTest::newRow("old name only, enabled: moved, still on")
            << Entry::Enabled << Entry::None << true << Entry::Enabled << false;
        // The hidden state moves along with the file, so the migration does not undo a switch-off
        // made on the desktop.
        QTest::newRow("old name only, hidden by the desktop: moved, still off")
            << Entry::Hidden << Entry::None << false << Entry::Hidden << false;
        QTest::newRow("both enabled: the new one kept")
            << Entry::Enabled << Entry::Enabled << true << Entry::Enabled << false;
        // Keeping the hidden new entry and dropping the old one would switch launch at login off.
        // The migration writes a fresh entry instead, the one row where rewritten is true.
        QTest::newRow("old enabled, new hidden: the desktop still starts the old, so on")
            << Entry::Enabled << Entry::Hidden << true << Entry::Enabled << true;
        // The old file is simply dropped here, since the new one already gives the right answer.
        QTest::newRow("old hidden, new enabled") << Entry::Hidden << Entry::Enabled << true << Entry::Enabled << false;
        QTest::newRow("both hidden") << Entry::Hidden << Entry::Hidden << false << Entry::Hidden << false;
    }

    void legacyEntry()
    {
        QFETCH(Entry, legacy);
        QFETCH(Entry, current);
        QFETCH(bool, enabled);
        QFETCH(Entry, migrated);
        QFETCH(bool, rewritten);
        const QString oldPath = XdgAutostartEntry::legacyEntryPath();
        const QString newPath = XdgAutostartEntry::entryPath();
        XdgAutostartEntry entry(QStringLiteral("/opt/tolka/bin/tolka"));

        // Mixed states before any migration (an older Tolka ran meanwhile).
        place(legacy, oldPath);
        place(current, newPath);
        QCOMPARE(entry.isEnabled(), enabled);
        // nullopt means success. Registering must also remove the old file, or the desktop would
        // find two entries for Tolka.
        QCOMPARE(entry.registerItem(), std::nullopt);
        QCOMPARE(stateOf(oldPath), Entry::None);
        QCOMPARE(stateOf(newPath), Entry::Enabled);
        QVERIFY(entry.isEnabled());
        // In rows whose current state is None, place() leaves the entry just registered, so
        // unregisterItem() then meets an enabled new file.
        place(legacy, oldPath);
        place(current, newPath);
        // Both names have to go: an enabled old entry left behind would still start Tolka.
        QCOMPARE(entry.unregisterItem(), std::nullopt);
        QCOMPARE(stateOf(oldPath), Entry::None);
        QCOMPARE(stateOf(newPath), Entry::None);
        QVERIFY(!entry.isEnabled());

        // The migration, then again as the next start would run it.
        place(legacy, oldPath);
        // The checks above have shown both files gone, so this time the states on disk are exactly
        // those of the row.
        place(current, newPath);
        // The second pass finds no old entry and must change nothing, so the same expectations
        // hold for both.
        for (int start = 0; start < 2; ++start) {
            QCOMPARE(entry.migrateLegacyEntry(), std::nullopt);
            QCOMPARE(stateOf(oldPath), Entry::None);
            QCOMPARE(stateOf(newPath), migrated);
            QCOMPARE(entry.isEnabled(), enabled);
            QCOMPARE(readEntry(newPath).contains("Exec=/opt/tolka/bin/tolka\n"), rewritten);
        }
    }

    void migrationFailureIsReported()
    {
        // A folder where the new entry would go: neither a rename nor a
        // write can happen, and the old entry stays, still starting Tolka.
        writeEntry(enabledText, XdgAutostartEntry::legacyEntryPath());
        QVERIFY(QDir().mkpath(XdgAutostartEntry::entryPath()));
        XdgAutostartEntry entry(QStringLiteral("/usr/bin/tolka"));
        const std::optional<QString> failure = entry.migrateLegacyEntry();
        QVERIFY(failure.has_value());
        QVERIFY(!failure->isEmpty());
        QCOMPARE(stateOf(XdgAutostartEntry::legacyEntryPath()), Entry::Enabled);
        // The answer comes from the old entry, since the new path holds only a folder.
        QVERIFY(entry.isEnabled());
        // init() cannot clear this away, because QFile::remove does not delete folders, and later
        // tests need the path for a file.
        QVERIFY(QDir().rmdir(XdgAutostartEntry::entryPath()));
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
        // Only the [Desktop Entry] group decides; the same key under an action group is ignored.
        QTest::newRow("Hidden in another group does not count")
            << QByteArray("[Desktop Entry]\nExec=tolka\n[Desktop Action x]\nHidden=true\n") << true;
        QTest::newRow("a key that only starts with Hidden") << QByteArray("[Desktop Entry]\nHiddenness=true\n") << true;
    }

    void enabledState()
    {
        QFETCH(QByteArray, contents);
        // init() has removed any earlier entry, so skipping the write gives the case with no file.
        if (!contents.isEmpty())
            writeEntry(contents);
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
        QVERIFY(text.contains("\nType=Application\n"));
        // The newlines on both sides pin the whole line, so a longer path or a quoted one would
        // not match.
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
        // The word must be gone altogether, so even a leftover Hidden=false would fail here.
        QVERIFY(!readEntry().contains("Hidden"));
    }

    void registerFailureIsReported()
    {
        // A file where the autostart folder should be.
        QFile blocker(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart");
        // init() has removed the empty folder, so a plain file can take its name. The folder can
        // then not be created, and registering has nowhere to write.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgAutostartEntry entry(QStringLiteral("/usr/bin/tolka"));
        const std::optional<QString> failure = entry.registerItem();
        QVERIFY(failure.has_value());
        QVERIFY(!failure->isEmpty());
        QVERIFY(!entry.isEnabled());
        // The rmdir in init() does not delete a plain file, and one left here would block the
        // folder for later tests.
        QVERIFY(blocker.remove());
    }

    void execArgument_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain path") << "/usr/bin/tolka"
                                    << "/usr/bin/tolka";
        QTest::newRow("space: quoted") << "/opt/my apps/tolka"
                                       << "\"/opt/my apps/tolka\"";
        // A percent sign starts a field code in Exec, so a literal one is written twice. It needs
        // no quotes by itself.
        QTest::newRow("percent doubled") << "/opt/100%/tolka"
                                         << "/opt/100%%/tolka";
        // Inside quotes " ` $ \ take a backslash; the value's string escaping
        // then doubles every backslash.
        QTest::newRow("dollar and quote") << "/opt/$x\"y/tolka"
                                          << "\"/opt/\\\\$x\\\\\"y/tolka\"";
        // The path holds one backslash. Quoting makes it two and the string escaping doubles those
        // to four; the C++ literal shows eight.
        QTest::newRow("backslash") << "/opt/a\\b/tolka"
                                   << "\"/opt/a\\\\\\\\b/tolka\"";
        QTest::newRow("semicolon would end nothing, but is quoted") << "/opt/a;b/tolka"
                                                                    << "\"/opt/a;b/tolka\"";
        // The newline becomes a backslash and the letter n through the string escaping alone, so
        // that backslash is not doubled.
        QTest::newRow("newline cannot break the line") << "/opt/a\nb/tolka"
                                                       << "\"/opt/a\\nb/tolka\"";
    }

    void execArgument()
    {
        QFETCH(QString, program);
        QTEST(desktopEntryExecArgument(program), "exec");
    }

    void entryWithAnOddPathStaysOneLine()
    {
        // Written raw, this path would put Hidden=true on a line of its own and switch the entry
        // off. Escaped, it stays inside the Exec value, so the entry reads as enabled and no line
        // starts with Hidden.
        XdgAutostartEntry entry(QStringLiteral("/opt/a\nHidden=true/tolka"));
        QCOMPARE(entry.registerItem(), std::nullopt);
        QVERIFY(entry.isEnabled());
        QCOMPARE(readEntry().count("\nHidden"), 0);
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(AutostartTest)
#include "test_autostart.moc"
