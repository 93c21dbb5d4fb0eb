// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Installing a model from the catalog, against an HTTP server on 127.0.0.1:
// the good archive, a wrong checksum, a truncated download, a stalled one,
// the server gone, and archives that are no model or reach outside.

#include "ArchiveServer.h"
#include "AwaitWithWatchdog.h"

#include "platform/pocketsphinx/ModelInstaller.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoroFuture>
#include <QtConcurrent>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace tolka;
using namespace tolka::test;

namespace {

using ArchiveFiles = QList<QPair<QString, QByteArray>>;

// Packs small archives in memory, serves them from ArchiveServer and lets the real installer
// fetch, verify and unpack them into a temporary models directory. Most tests call the installer
// through the install helper, which runs it on a worker thread; the first goes through the
// transcription service instead. Failures are judged by the start of the user's message and by
// what rootContents finds left over. These files are the smallest set that isModel accepts, and
// other tests add entries to them.
const ArchiveFiles modelFiles{
    {"xx-model/", {}},
    {"xx-model/acoustic/", {}},
    {"xx-model/acoustic/mdef", "mdef"},
    {"xx-model/xx.lm.bin", "lm"},
    {"xx-model/xx.dict", "hello HH AH L OW\n"},
};

// The installer uses this to decide whether an unpacked archive holds a model, and the inventory
// to decide which directories are models.
bool isModel(const QString &directory)
{
    return PocketSphinxModelFiles::find(directory).has_value();
}

// Size and checksum are computed from the archive itself, so the entry is right by construction. A
// test that wants a mismatch changes one field afterwards.
ModelCatalogEntry entryFor(const QUrl &url, const QByteArray &archive)
{
    return ModelCatalogEntry{QStringLiteral("xx-XX"), url, archive.size(),
                             QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()};
}

// Everything in the models root: after a failure, nothing at all.
QStringList rootContents(const QString &root)
{
    // Hidden entries matter because staging directories start with a dot. A root that was never
    // created also gives an empty list. Sorting by name lets the tests compare whole lists.
    return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Limits of a second or two let the test with the silent server end quickly.
const InstallerOptions quickOptions{std::chrono::seconds(2), std::chrono::seconds(1)};

} // namespace

// Turns an exception that travelled as a plain value back into a thrown one. Thrown straight out
// of QtConcurrent::run, an exception not derived from QException would arrive wrapped in
// QUnhandledException, and its own type would be hidden from the code that reads the message.
QCoro::Task<> rethrowFrom(QFuture<std::exception_ptr> done)
{
    const std::exception_ptr failure = co_await done;
    if (failure)
        std::rethrow_exception(failure);
}

class ModelInstallTest : public QObject {
    Q_OBJECT

    // Runs the blocking installer off the main thread, which serves HTTP.
    static Outcome<void> install(const ModelCatalogEntry &entry, const QString &target)
    {
        // The lambda copies the entry and the target, because it runs on another thread and must
        // not depend on references to the caller's objects.
        QFuture<std::exception_ptr> done = QtConcurrent::run([entry, target]() -> std::exception_ptr {
            try {
                ModelInstaller(quickOptions).install(entry, target, isModel);
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        });
        // Waiting has to keep the event loop running. ArchiveServer's slots run on this thread, so
        // a plain blocking wait would leave the download without an answer.
        return awaitWithWatchdog(rethrowFrom(std::move(done)));
    }

private Q_SLOTS:
    void goodArchiveThroughTheService()
    {
        QTemporaryDir scratch;
        const QByteArray archive = tarGz(modelFiles);
        ArchiveServer server(archive);
        const QString root = scratch.filePath(QStringLiteral("models"));
        // The catalog key is written with an underscore, while the installed directory is expected
        // as "xx-XX", so the locale has to be normalized on the way.
        QJsonObject models{{"xx_XX",
                            QJsonObject{{"url", server.url().toString()},
                                        {"size", archive.size()},
                                        {"sha256", QString::fromLatin1(entryFor(server.url(), archive).sha256)}}}};
        ModelInventory inventory(root, {},
                                 ModelCatalog::fromJson(QJsonDocument(QJsonObject{{"models", models}}).toJson()),
                                 isModel);
        SpeechTranscriptionService service(
            std::make_unique<PocketSphinxEngine>(std::move(inventory), std::make_shared<ModelInstaller>(quickOptions)));

        auto before = awaitWithWatchdog(service.speechModelStatus(QStringLiteral("xx_XX")));
        // The first flag is true before and after; the second turns true with the installation.
        QCOMPARE(*before.value, (SpeechModelStatus{true, false}));
        const auto installed = awaitWithWatchdog(service.installSpeechModel(QStringLiteral("xx_XX")));
        QVERIFY2(!installed.error, qPrintable(userMessage(installed.error)));
        auto after = awaitWithWatchdog(service.speechModelStatus(QStringLiteral("xx_XX")));
        QCOMPARE(*after.value, (SpeechModelStatus{true, true}));
        // One entry in the root also means that no staging directory was left behind.
        QCOMPARE(rootContents(root), QStringList{"xx-XX"});
        QFile dictionary(QDir(root).filePath(QStringLiteral("xx-XX/xx.dict")));
        QVERIFY(dictionary.open(QIODevice::ReadOnly));
        QCOMPARE(dictionary.readAll(), QByteArray("hello HH AH L OW\n"));

        // Installed now: a second install downloads nothing.
        QCOMPARE(server.requests(), 1);
        QVERIFY(!awaitWithWatchdog(service.installSpeechModel(QStringLiteral("xx_XX"))).error);
        QCOMPARE(server.requests(), 1);
    }

    void failures_data()
    {
        // The mode travels as an int and is cast back to the enum in failures.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("wrongChecksum");
        QTest::addColumn<bool>("serverGone");
        QTest::addColumn<QString>("messageStart");
        using Mode = ArchiveServer::Mode;
        // Only the beginning of each message is fixed here, since the text after "Couldn't
        // download the speech model: " depends on how the transfer failed.
        QTest::newRow("wrong checksum") << int(Mode::Whole) << true << false
                                        << "The downloaded speech model failed its checksum check.";
        // The server announces the full length, sends half of the body and closes the connection.
        QTest::newRow("truncated download")
            << int(Mode::CutShort) << false << false << "Couldn't download the speech model: ";
        // The server reads the request and keeps the connection open without a reply, so only the
        // installer's own time limit can end this.
        QTest::newRow("server stalls") << int(Mode::Silent) << false << false << "Couldn't download the speech model: ";
        QTest::newRow("server gone") << int(Mode::Whole) << false << true << "Couldn't download the speech model: ";
    }

    void failures()
    {
        QFETCH(int, mode);
        QFETCH(bool, wrongChecksum);
        QFETCH(bool, serverGone);
        QTemporaryDir scratch;
        const QByteArray archive = tarGz(modelFiles);
        ArchiveServer server(archive, ArchiveServer::Mode(mode));
        ModelCatalogEntry entry = entryFor(server.url(), archive);
        // The replacement has the 64 hex digits of a real SHA-256, so it fails as a mismatch and
        // not as a malformed value.
        if (wrongChecksum)
            entry.sha256 = QByteArray(64, '0');
        // The server closes only after entryFor has read its URL, because serverPort() returns 0
        // once it stops listening. The entry then names a port where nobody answers.
        if (serverGone)
            server.close();
        const QString root = scratch.filePath(QStringLiteral("models"));
        const auto outcome = install(entry, QDir(root).filePath(QStringLiteral("xx-XX")));
        QVERIFY(outcome.finished);
        QFETCH(QString, messageStart);
        QVERIFY2(userMessage(outcome.error).startsWith(messageStart), qPrintable(userMessage(outcome.error)));
        // Neither the target nor a hidden staging directory may remain after a failure.
        QCOMPARE(rootContents(root), QStringList{});
    }

    void badArchives_data()
    {
        QTest::addColumn<ArchiveFiles>("files");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("no model in it") << ArchiveFiles{{"readme.txt", "hi"}}
                                        << "The downloaded archive holds no speech model.";
        // The bad entry comes on top of a complete model, so a refusal must be due to its path and
        // not to missing files. The absolute entry below works the same way.
        QTest::newRow("an entry that climbs out")
            << (ArchiveFiles(modelFiles) << QPair<QString, QByteArray>{"../escaped", "x"})
            << "Couldn't unpack the speech model: ";
        QTest::newRow("an absolute entry")
            << (ArchiveFiles(modelFiles) << QPair<QString, QByteArray>{"/tmp/escaped", "x"})
            << "Couldn't unpack the speech model: ";
        ArchiveFiles folders(modelFiles);
        // Empty folders add no file contents, so a limit on unpacked bytes alone would let them
        // through. With the entries of modelFiles they make 20,005, far over the limit of 1000.
        for (int i = 0; i < 20000; ++i)
            folders.append({QStringLiteral("xx-model/empty/%1/").arg(i), QByteArray()});
        QTest::newRow("20,000 empty folders") << folders << "The speech model's archive holds more than 1000 entries";
    }

    void badArchives()
    {
        QFETCH(ArchiveFiles, files);
        QTemporaryDir scratch;
        const QByteArray archive = tarGz(files);
        ArchiveServer server(archive);
        const QString root = scratch.filePath(QStringLiteral("models"));
        const auto outcome = install(entryFor(server.url(), archive), QDir(root).filePath(QStringLiteral("xx-XX")));
        QVERIFY(outcome.finished);
        QFETCH(QString, messageStart);
        QVERIFY2(userMessage(outcome.error).startsWith(messageStart), qPrintable(userMessage(outcome.error)));
        // The archive passed its size and checksum checks, so unpacking had begun in some of these
        // cases, and its partial results must be gone too.
        QCOMPARE(rootContents(root), QStringList{});
        QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("models/../escaped"))));
    }

    // Whatever was at the target is the user's: it moves aside, whole.
    void userFilesAtTheTargetAreKept()
    {
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QStringLiteral("models"));
        const QString target = QDir(root).filePath(QStringLiteral("xx-XX"));
        // The target already exists but holds no model, so the installer can neither treat it as
        // installed nor simply overwrite it.
        QDir().mkpath(target);
        QFile notes(QDir(target).filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("my notes");
        // Closing flushes the text to disk before the installer moves the directory.
        notes.close();
        const QByteArray archive = tarGz(modelFiles);
        ArchiveServer server(archive);
        const auto outcome = install(entryFor(server.url(), archive), target);
        QVERIFY2(!outcome.error, qPrintable(userMessage(outcome.error)));
        QVERIFY(isModel(target));
        const QStringList contents = rootContents(root);
        QCOMPARE(contents.size(), 2);
        // Sorting by name puts "xx-XX" before the longer "xx-XX.backup-" name, so first and last
        // are known.
        QCOMPARE(contents.first(), QStringLiteral("xx-XX"));
        QVERIFY2(contents.last().startsWith(QLatin1String("xx-XX.backup-")), qPrintable(contents.last()));
        QFile kept(QDir(root).filePath(contents.last() + QStringLiteral("/notes.txt")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("my notes"));
        // The backup is no locale of its own.
        ModelInventory inventory(root, {}, ModelCatalog(), isModel);
        // The bare language "xx" must resolve to the installed model even with the backup
        // directory beside it.
        QCOMPARE(inventory.supportedLocale(QStringLiteral("xx")), QStringLiteral("xx-XX"));
    }

    // A models path reached through a symbolic link, as with a linked
    // ~/.local/share or /home -> /var/home.
    void symlinkedModelsRoot()
    {
        QTemporaryDir scratch;
        // "share" becomes a link to "real/share". The tolka/models part below it does not exist
        // yet, so the installer has to create it through the link.
        QDir().mkpath(scratch.filePath(QStringLiteral("real/share")));
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("real/share")), scratch.filePath(QStringLiteral("share"))));
        const QString root = scratch.filePath(QStringLiteral("share/tolka/models"));
        const QByteArray archive = tarGz(modelFiles);
        ArchiveServer server(archive);
        const auto outcome = install(entryFor(server.url(), archive), QDir(root).filePath(QStringLiteral("xx-XX")));
        QVERIFY2(!outcome.error, qPrintable(userMessage(outcome.error)));
        // Looking through the real path shows that the files went where the link points and that
        // the link was not replaced by a directory.
        QVERIFY(isModel(scratch.filePath(QStringLiteral("real/share/tolka/models/xx-XX"))));
    }

    void unpackedSizeIsCapped_data()
    {
        QTest::addColumn<qint64>("catalogLimit");
        QTest::addColumn<bool>("installs");
        // The padding file is 64 bytes short of 4 MiB, and the three model files add 23, so the
        // contents come to 4,194,263 bytes. The limit 1024 below 4 MiB is 4,193,280 and is
        // exceeded by the padding alone. The limit 64 KiB above leaves room for tar headers as
        // well.
        const qint64 unpacked = 4 * 1024 * 1024;
        QTest::newRow("no catalog limit: 20 times the archive") << qint64(0) << false;
        QTest::newRow("catalog limit below the contents") << unpacked - 1024 << false;
        QTest::newRow("catalog limit above the contents") << unpacked + 64 * 1024 << true;
    }

    void unpackedSizeIsCapped()
    {
        QFETCH(qint64, catalogLimit);
        QFETCH(bool, installs);
        // 4 MiB of zeros pack into a few kilobytes.
        ArchiveFiles files(modelFiles);
        files.append({"xx-model/padding", QByteArray(4 * 1024 * 1024 - 64, '\0')});
        QTemporaryDir scratch;
        const QByteArray archive = tarGz(files);
        // The row without a catalog limit relies on this: an archive of up to 209,715 bytes times
        // 20 stays under 4 MiB, so the default cap has to refuse the contents.
        QVERIFY(archive.size() * 20 < 4 * 1024 * 1024);
        ArchiveServer server(archive);
        ModelCatalogEntry entry = entryFor(server.url(), archive);
        entry.maximumUnpackedSize = catalogLimit;
        const QString root = scratch.filePath(QStringLiteral("models"));
        const auto outcome = install(entry, QDir(root).filePath(QStringLiteral("xx-XX")));
        QVERIFY(outcome.finished);
        if (installs) {
            QVERIFY2(!outcome.error, qPrintable(userMessage(outcome.error)));
            return;
        }
        // The message goes on with the limit, which differs between the rows, so the comparison
        // stops before it.
        QVERIFY2(userMessage(outcome.error).startsWith(QLatin1String("The speech model unpacks to more than")),
                 qPrintable(userMessage(outcome.error)));
        QCOMPARE(rootContents(root), QStringList{});
    }

    void catalogLimitIsRead()
    {
        const QString digest(64, QLatin1Char('0'));
        const QJsonObject limited{{"url", "https://example.org/m.tgz"},
                                  {"size", 100},
                                  {"sha256", digest},
                                  {"unpackedSize", 5000}};
        const QJsonObject unlimited{{"url", "https://example.org/m.tgz"}, {"size", 100}, {"sha256", digest}};
        const QByteArray json =
            QJsonDocument(QJsonObject{{"models", QJsonObject{{"xx-XX", limited}, {"yy-YY", unlimited}}}}).toJson();
        const ModelCatalog catalog = ModelCatalog::fromJson(json);
        // A limit given in the catalog is taken as it stands, even though 5000 is 50 times the
        // archive size.
        QCOMPARE(catalog.entry(QStringLiteral("xx-XX"))->maximumUnpackedSize, qint64(5000));
        // Without "unpackedSize" the limit is 20 times the archive: 20 * 100 = 2000.
        QCOMPARE(catalog.entry(QStringLiteral("yy-YY"))->maximumUnpackedSize, qint64(2000));
    }

    // An installation killed mid-way leaves its staging directory; the next
    // one removes it unless its process still runs.
    void interruptedInstallationsAreRemoved()
    {
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QStringLiteral("models"));
        // A child that exits at once supplies a process id that was real and is now free. It
        // leaves through _exit so that it runs none of the exit handlers and destructors inherited
        // from the test.
        const pid_t gone = ::fork();
        if (gone == 0)
            ::_exit(0);
        QVERIFY(gone > 0);
        // Until it is waited for, the exited child remains as a zombie and its id still counts as
        // existing.
        QCOMPARE(::waitpid(gone, nullptr, 0), gone);
        // The number before the last part of the name is the process id of the installation that
        // made the directory.
        const QString dead = QStringLiteral(".install-xx-XX-%1-AbCdEf").arg(gone);
        // Process 1 runs for as long as the system does, so this directory belongs to a live
        // process.
        const QString alive = QStringLiteral(".install-yy-YY-1-AbCdEf");
        for (const QString &name : {dead, alive}) {
            // Each directory gets a subfolder and a file, so removing the dead one has to be
            // recursive.
            QDir().mkpath(QDir(root).filePath(name + QStringLiteral("/unpacked")));
            QFile big(QDir(root).filePath(name + QStringLiteral("/download")));
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write("partial");
        }
        const QByteArray archive = tarGz(modelFiles);
        ArchiveServer server(archive);
        const auto outcome = install(entryFor(server.url(), archive), QDir(root).filePath(QStringLiteral("xx-XX")));
        QVERIFY2(!outcome.error, qPrintable(userMessage(outcome.error)));
        // The dead directory and the new installation's own staging directory are both gone. The
        // dot sorts before "x", which puts the surviving one first.
        QCOMPARE(rootContents(root), (QStringList{alive, QStringLiteral("xx-XX")}));
    }
};

QTEST_GUILESS_MAIN(ModelInstallTest)
#include "test_models_install.moc"
