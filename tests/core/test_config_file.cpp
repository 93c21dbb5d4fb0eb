// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading a file of ours whose place may hold anything: never a wait, never
// more than the limit, and a reason for each refusal; and keeping a damaged
// one aside, private from the start, touching nothing a link points to.

#include "core/ConfigFile.h"

#include "OddFiles.h"

#include <QFile>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tolka;

// Puts files, links, FIFOs and directories where a settings file is expected, then reads, copies
// or moves them aside and checks both the answer and what is left on disk. Most paths lie in a
// temporary directory made afresh for the row. A read answers with a status, data and an error
// text; the copying, moving and replaceability functions answer with an optional string that is
// empty on success and otherwise holds the reason. Calls that might block on a FIFO or device run
// through finishesWithin, so that a hang becomes a failed check.
class ConfigFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        // The status travels as an int and is cast on both sides, so the enum needs no metatype of
        // its own.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("data");
        using Status = ConfigFileRead::Status;
        QTest::newRow("a regular file") << "file" << int(Status::Read) << QByteArray("{\"a\": 1}");
        // Empty data alone does not tell an empty file from a missing one; the status does.
        QTest::newRow("an empty file") << "empty" << int(Status::Read) << QByteArray();
        QTest::newRow("nothing there") << "missing" << int(Status::Missing) << QByteArray();
        QTest::newRow("a FIFO nobody writes to") << "fifo" << int(Status::NotRegularFile) << QByteArray();
        QTest::newRow("a directory") << "directory" << int(Status::NotRegularFile) << QByteArray();
        QTest::newRow("a character device") << "device" << int(Status::NotRegularFile) << QByteArray();
        // The file is made with size 2000 and read with a limit of 1000. The expected data is
        // empty: a file that is too large is refused whole, not cut at the limit.
        QTest::newRow("over the limit") << "large" << int(Status::TooLarge) << QByteArray();
        QTest::newRow("a link to /dev/zero") << "devzero link" << int(Status::NotRegularFile) << QByteArray();
        // A loop never resolves to a file, so opening it fails. That is reported as Unreadable,
        // apart from Missing, because something does stand at the path.
        QTest::newRow("a link to itself") << "link loop" << int(Status::Unreadable) << QByteArray();
        QTest::newRow("a link to a regular file") << "link" << int(Status::Read) << QByteArray("{\"a\": 1}");
    }

    void kinds()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, data);
        QTemporaryDir scratch;
        QString path = scratch.filePath(QStringLiteral("settings.json"));
        if (kind == QLatin1String("file") || kind == QLatin1String("empty")) {
            QVERIFY(test::makeOddFile(path, test::OddFile::Regular, data));
        } else if (kind == QLatin1String("large")) {
            QVERIFY(test::makeOddFile(path, test::OddFile::Oversized, {}, 2000));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(test::makeOddFile(path, test::OddFile::Fifo));
        } else if (kind == QLatin1String("directory")) {
            path = scratch.path();
        } else if (kind == QLatin1String("device")) {
            path = QStringLiteral("/dev/zero");
        } else if (kind == QLatin1String("devzero link")) {
            QVERIFY(test::makeOddFile(path, test::OddFile::LinkToDevZero));
        } else if (kind == QLatin1String("link loop")) {
            QVERIFY(test::makeOddFile(path, test::OddFile::LinkLoop));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(test::makeOddFile(scratch.filePath(QStringLiteral("dotfiles/settings.json")),
                                      test::OddFile::Regular, data));
            // A relative link target is resolved from the directory that holds the link, so this
            // one leads into the scratch directory whatever the working directory is.
            QCOMPARE(::symlink("dotfiles/settings.json", QFile::encodeName(path).constData()), 0);
        }
        // An empty result means that the read did not finish in time. The path is captured by
        // copy, so the lambda does not depend on this function's local variable.
        const auto read = test::finishesWithin<ConfigFileRead>([path] { return readConfigFile(path, 1000); });
        QVERIFY2(read, "the read blocked");
        QCOMPARE(int(read->status), status);
        QCOMPARE(read->data, data);
        // A missing file counts as an ordinary outcome: like a successful read it carries no error
        // text, while the other statuses in the table must explain themselves.
        QCOMPARE(read->error.isEmpty(),
                 status == int(ConfigFileRead::Status::Read) || status == int(ConfigFileRead::Status::Missing));
    }

    void textIsCheckedOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ASCII") << QByteArray("{\"a\": 1}") << true;
        QTest::newRow("UTF-8 beyond ASCII") << QByteArray("[\"caf\xc3\xa9\"]") << true;
        // In UTF-8 the byte E9 opens a three-byte sequence, but a quotation mark follows instead
        // of a continuation byte. The next row ends right after the lead byte C3, so the check
        // must also notice a sequence still open at the end of the data.
        QTest::newRow("Latin-1") << QByteArray("[\"caf\xe9\"]") << false;
        QTest::newRow("a sequence cut short at the end") << QByteArray("[\"caf\xc3") << false;
    }

    void textIsCheckedOnlyWhenAskedFor()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("history.json"));
        QVERIFY(test::makeOddFile(path, test::OddFile::Regular, bytes));
        // Without the text option the same bytes come back unchanged, even those that the second
        // read refuses as NotText.
        QCOMPARE(readConfigFile(path).data, bytes);
        const ConfigFileRead text = readConfigFile(path, defaultConfigFileLimit, ConfigFileContent::Utf8Text);
        QCOMPARE(text.ok(), utf8);
        QCOMPARE(int(text.status), int(utf8 ? ConfigFileRead::Status::Read : ConfigFileRead::Status::NotText));
        QCOMPARE(text.error.isEmpty(), utf8);
    }

    void privateCopyIsPrivateFromItsCreation_data()
    {
        QTest::addColumn<bool>("replaceEarlier");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("new copy") << false << false << QByteArray("words") << true;
        // The one row that must fail: without permission to replace, the earlier contents have to
        // survive.
        QTest::newRow("an earlier copy stays") << false << true << QByteArray("earlier") << false;
        QTest::newRow("replacing: new copy") << true << false << QByteArray("words") << true;
        QTest::newRow("replacing an earlier copy") << true << true << QByteArray("words") << true;
    }

    void privateCopyIsPrivateFromItsCreation()
    {
        QFETCH(bool, replaceEarlier);
        QFETCH(bool, earlier);
        QFETCH(QByteArray, expected);
        QFETCH(bool, succeeds);
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("settings.json.bad"));
        if (earlier) {
            QVERIFY(test::makeOddFile(target, test::OddFile::Regular, "earlier"));
            // The earlier copy is made 0600 beforehand, so the mode check below also holds in the
            // row where that file is left alone.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // The usual umask, which leaves a plain new file readable by all.
        const mode_t previous = ::umask(022);
        // With umask 022 a file created with mode 0666 would end up as 0644, so 0600 has to come
        // from writePrivateCopy itself. The umask belongs to the whole process and is put back
        // before the checks, because a failing QCOMPARE leaves the function at once.
        const std::optional<QString> failure = writePrivateCopy(target, "words", replaceEarlier);
        ::umask(previous);
        QCOMPARE(!failure, succeeds);
        QCOMPARE(test::fileMode(target), 0600u);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);
        // Hidden files are listed too, so a temporary file left beside the copy would fail the
        // test.
        QCOMPARE(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json.bad"});
    }

    void movingAsideTouchesNothingOutside_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<unsigned>("movedMode");
        QTest::newRow("a regular file readable by all") << int(test::OddFile::Oversized) << 0600u;
        QTest::newRow("a FIFO") << int(test::OddFile::Fifo) << 0600u;
        // Linux reports mode 0777 for a symbolic link itself, so this row expects the link to be
        // moved as a link, with no mode change passed on to its target.
        QTest::newRow("a link to /dev/zero") << int(test::OddFile::LinkToDevZero) << 0777u;
    }

    void movingAsideTouchesNothingOutside()
    {
        QFETCH(int, kind);
        QFETCH(unsigned, movedMode);
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("history.json"));
        QVERIFY(test::makeOddFile(path, test::OddFile(kind), {}, 100));
        if (kind == int(test::OddFile::Oversized))
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        // Recorded before the move and compared afterwards: a change of permissions that followed
        // the link would land on the device.
        const unsigned devZero = test::fileMode(QStringLiteral("/dev/zero"));
        // Two optionals are nested here. The outer one is empty if the call blocked; the inner one
        // is empty if the move succeeded and otherwise holds the reason.
        const auto moved = test::finishesWithin<std::optional<QString>>(
            [path] { return moveAside(path, path + QStringLiteral(".bad"), true); });
        QVERIFY2(moved, "moving it aside blocked");
        QVERIFY2(!*moved, qPrintable(moved->value_or(QString())));
        // exists() follows links and is false for a link whose target is gone, so isSymLink() is
        // needed to show that the link itself has left.
        QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        QCOMPARE(test::fileMode(path + QStringLiteral(".bad")), movedMode);
        QCOMPARE(test::fileMode(QStringLiteral("/dev/zero")), devZero);
    }

    void onlyARegularFileIsReplaceable_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("replaceable");
        // The value -1 stands for no file at all; the slot then skips makeOddFile, and an unused
        // path must count as replaceable.
        QTest::newRow("nothing there") << -1 << true;
        QTest::newRow("a regular file") << int(test::OddFile::Regular) << true;
        QTest::newRow("a FIFO") << int(test::OddFile::Fifo) << false;
        QTest::newRow("a link to /dev/zero") << int(test::OddFile::LinkToDevZero) << false;
        QTest::newRow("a link to itself") << int(test::OddFile::LinkLoop) << false;
    }

    void onlyARegularFileIsReplaceable()
    {
        QFETCH(int, kind);
        QFETCH(bool, replaceable);
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("cepstral-mean"));
        if (kind >= 0)
            QVERIFY(test::makeOddFile(path, test::OddFile(kind), "1 2 3"));
        const std::optional<QString> refused = notReplaceable(path);
        QCOMPARE(!refused, replaceable);
    }
};

QTEST_GUILESS_MAIN(ConfigFileTest)
#include "test_config_file.moc"
