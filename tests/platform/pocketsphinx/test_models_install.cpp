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

using namespace tolka;
using namespace tolka::test;

namespace {

using ArchiveFiles = QList<QPair<QString, QByteArray>>;

const ArchiveFiles modelFiles{
    {"xx-model/", {}},
    {"xx-model/acoustic/", {}},
    {"xx-model/acoustic/mdef", "mdef"},
    {"xx-model/xx.lm.bin", "lm"},
    {"xx-model/xx.dict", "hello HH AH L OW\n"},
};

bool isModel(const QString &directory)
{
    return PocketSphinxModelFiles::find(directory).has_value();
}

ModelCatalogEntry entryFor(const QUrl &url, const QByteArray &archive)
{
    return ModelCatalogEntry{QStringLiteral("xx-XX"), url, archive.size(),
                             QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()};
}

// Everything in the models root: after a failure, nothing at all.
QStringList rootContents(const QString &root)
{
    return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

const InstallerOptions quickOptions{std::chrono::seconds(2), std::chrono::seconds(1)};

} // namespace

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
        QFuture<std::exception_ptr> done = QtConcurrent::run([entry, target]() -> std::exception_ptr {
            try {
                ModelInstaller(quickOptions).install(entry, target, isModel);
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        });
        return awaitWithWatchdog(rethrowFrom(std::move(done)));
    }

private Q_SLOTS:
    void goodArchiveThroughTheService()
    {
        QTemporaryDir scratch;
        const QByteArray archive = tarGz(modelFiles);
        ArchiveServer server(archive);
        const QString root = scratch.filePath(QStringLiteral("models"));
        QJsonObject models{{"xx_XX", QJsonObject{{"url", server.url().toString()},
                                                 {"size", archive.size()},
                                                 {"sha256", QString::fromLatin1(entryFor(server.url(), archive).sha256)}}}};
        ModelInventory inventory(root, {}, ModelCatalog::fromJson(QJsonDocument(QJsonObject{{"models", models}}).toJson()),
                                 isModel);
        SpeechTranscriptionService service(std::make_unique<PocketSphinxEngine>(
            std::move(inventory), std::make_shared<ModelInstaller>(quickOptions)));

        auto before = awaitWithWatchdog(service.speechModelStatus(QStringLiteral("xx_XX")));
        QCOMPARE(*before.value, (SpeechModelStatus{true, false}));
        const auto installed = awaitWithWatchdog(service.installSpeechModel(QStringLiteral("xx_XX")));
        QVERIFY2(!installed.error, qPrintable(userMessage(installed.error)));
        auto after = awaitWithWatchdog(service.speechModelStatus(QStringLiteral("xx_XX")));
        QCOMPARE(*after.value, (SpeechModelStatus{true, true}));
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
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("wrongChecksum");
        QTest::addColumn<bool>("serverGone");
        QTest::addColumn<QString>("messageStart");
        using Mode = ArchiveServer::Mode;
        QTest::newRow("wrong checksum") << int(Mode::Whole) << true << false
                                        << "The downloaded speech model failed its checksum check.";
        QTest::newRow("truncated download") << int(Mode::CutShort) << false << false
                                            << "Couldn't download the speech model: ";
        QTest::newRow("server stalls") << int(Mode::Silent) << false << false
                                       << "Couldn't download the speech model: ";
        QTest::newRow("server gone") << int(Mode::Whole) << false << true
                                     << "Couldn't download the speech model: ";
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
        if (wrongChecksum)
            entry.sha256 = QByteArray(64, '0');
        if (serverGone)
            server.close();
        const QString root = scratch.filePath(QStringLiteral("models"));
        const auto outcome = install(entry, QDir(root).filePath(QStringLiteral("xx-XX")));
        QVERIFY(outcome.finished);
        QFETCH(QString, messageStart);
        QVERIFY2(userMessage(outcome.error).startsWith(messageStart), qPrintable(userMessage(outcome.error)));
        QCOMPARE(rootContents(root), QStringList{});
    }

    void badArchives_data()
    {
        QTest::addColumn<ArchiveFiles>("files");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("no model in it") << ArchiveFiles{{"readme.txt", "hi"}}
                                        << "The downloaded archive holds no speech model.";
        QTest::newRow("an entry that climbs out")
            << (ArchiveFiles(modelFiles) << QPair<QString, QByteArray>{"../escaped", "x"})
            << "Couldn't unpack the speech model: ";
        QTest::newRow("an absolute entry")
            << (ArchiveFiles(modelFiles) << QPair<QString, QByteArray>{"/tmp/escaped", "x"})
            << "Couldn't unpack the speech model: ";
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
        QCOMPARE(rootContents(root), QStringList{});
        QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("models/../escaped"))));
    }

    void incompleteDirectoryIsReplaced()
    {
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QStringLiteral("models"));
        const QString target = QDir(root).filePath(QStringLiteral("xx-XX"));
        QDir().mkpath(target);
        QFile leftover(QDir(target).filePath(QStringLiteral("partial")));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        const QByteArray archive = tarGz(modelFiles);
        ArchiveServer server(archive);
        const auto outcome = install(entryFor(server.url(), archive), target);
        QVERIFY2(!outcome.error, qPrintable(userMessage(outcome.error)));
        QVERIFY(isModel(target));
        QVERIFY(!QFile::exists(QDir(target).filePath(QStringLiteral("partial"))));
        QCOMPARE(rootContents(root), QStringList{"xx-XX"});
    }
};

QTEST_GUILESS_MAIN(ModelInstallTest)
#include "test_models_install.moc"
