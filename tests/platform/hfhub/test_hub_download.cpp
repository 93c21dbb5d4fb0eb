// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Downloads from a loopback hub (FakeHub) into a temporary cache: the
// layout the hub's tools share, resuming, and every fault leaving nothing
// that looks installed.

#include "FakeHub.h"

#include "platform/hfhub/HubDownloader.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace tolka::hfhub;
using tolka::test::FakeHub;
using Fault = FakeHub::Fault;
using Reason = HubError::Reason;

// Runs HubDownloader against a hub living in the same event loop, then looks at the cache folder,
// the error's reason, the progress reports and the hub's request log. run() starts a download and
// spins a local loop until record() has stored the outcome in a shared Result. init() gives each
// test a fresh hub and HF_HOME; the test then picks a fault, runs, and may run again on the same
// cache to see files reused or resumed. The declaration here lets the error reasons serve as test
// data.
Q_DECLARE_METATYPE(Reason)

namespace {

// Downloads of both files name config first, and faults are set on model. A failing download has
// therefore already been served one good file, which must not make the model look installed.
const QString config = QStringLiteral("config.json");
const QString model = QStringLiteral("model.safetensors");

// Whether main() moved the test into a mount namespace of its own, where it
// may mount a tiny tmpfs to fill.
bool privateMounts = false;

// What one download came to: a snapshot path on success, an error when a HubError was thrown, and
// the progress reports as pairs of bytes done and bytes in total, in the order they came.
struct Result {
    bool finished = false;
    QString snapshot;
    std::optional<HubError> error;
    QList<std::pair<qint64, qint64>> progress;
};

// Every argument is a named value: GCC 12 destroys temporaries made in a
// coroutine call or a co_await expression twice.
QCoro::Task<> record(QCoro::Task<QString> task, std::shared_ptr<Result> result, QEventLoop *loop)
{
    try {
        result->snapshot = co_await std::move(task);
    } catch (const HubError &error) {
        result->error = error;
    }
    // Set before quit(), which does nothing to a loop that is not running yet. A download that
    // ends at once is noticed through this flag.
    result->finished = true;
    loop->quit();
}

// Runs a download on the event loop, which serves the fake hub. The
// watchdog cancels a download that hangs, so the test fails instead of
// stalling, and the worker ends before the test's objects do.
Result run(HubDownloader &downloader, QStringList files, CancelFlag cancel = {},
           std::function<void(qint64)> onProgress = {})
{
    // The watchdog needs a flag to set even when the caller does not mean to cancel.
    if (!cancel)
        cancel = std::make_shared<std::atomic_bool>(false);
    // Shared, because the coroutine and the progress callback each hold on to it as well.
    auto result = std::make_shared<Result>();
    QEventLoop loop;
    bool watchdogFired = false;
    QTimer watchdog;
    // Longer than each limit the tests set: 5 seconds to connect, 10 for metadata and at most 15
    // for a stalled body. A download that keeps to its limits ends before this does.
    watchdog.setInterval(std::chrono::seconds(20));
    // Only asks the download to stop and leaves the loop running, so run() still waits for the
    // coroutine to end before its locals go away.
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        watchdogFired = true;
        cancel->store(true);
    });
    watchdog.start();
    const Progress progress = [result, onProgress](qint64 done, qint64 total) {
        result->progress.append({done, total});
        if (onProgress)
            onProgress(done);
    };
    DownloadRequest request{FakeHub::repo, std::move(files)};
    QCoro::Task<QString> task = downloader.download(std::move(request), progress, cancel);
    // The task returned is dropped: a QCoro coroutine starts when called and runs on without it.
    // Its end is learnt from result.
    record(std::move(task), result, &loop);
    // Tests the flag before the first exec(), since the download may be over already, and again
    // should the loop return early.
    while (!result->finished)
        loop.exec();
    if (watchdogFired)
        qWarning("watchdog: the download did not finish in time");
    // QVERIFY returns without a value when it fails, which a function returning Result cannot do.
    // Inside the lambda it records the failure and run() still hands back what it has.
    [&] { QVERIFY(!watchdogFired); }();
    return *result;
}

// The same bytes on every call, so the model's ETag is the same in each test. The product wraps at
// 32 bits, so a round adds at most eight hex digits and the result is no more than 7 bytes over
// 256 KiB.
QByteArray modelBytes()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 256 * 1024; ++i)
        bytes += QByteArray::number(i * 2654435761u, 16);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestHubDownload : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHub> m_hub;
    std::unique_ptr<QTemporaryDir> m_home;

    // Built from an environment that starts empty, so the cache and endpoint of the machine
    // running the test are not used. It asks the hub for its port, so m_hub must exist; repoDir()
    // and blob() depend on it in the same way.
    HubConfig hubConfig(bool offline = false) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HF_HOME"), m_home->path());
        environment.insert(QStringLiteral("HF_ENDPOINT"), m_hub->endpoint().toString());
        if (offline)
            environment.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
        return HubConfig::fromEnvironment(environment);
    }

    static DownloadOptions quickOptions()
    {
        DownloadOptions options;
        options.connectTimeout = std::chrono::seconds(5);
        options.metadataTimeout = std::chrono::seconds(10);
        // Lets a stalled body fail after about a second instead of holding up the test.
        options.lowSpeedTime = std::chrono::seconds(1);
        // Enough for the single redirect of the storage and renamed cases, and few enough to end
        // the redirect loop soon.
        options.maxRedirects = 4;
        return options;
    }

    QString repoDir() const { return HubCache(hubConfig().cacheDir).repoDir(FakeHub::repo); }
    QString blob(const QString &file) const { return repoDir() + QStringLiteral("/blobs/") + m_hub->etag(file); }

    // Installed as the hub's tools expect: refs/main, relative links into
    // blobs, the right bytes.
    void verifyInstalled(const QString &snapshot, const QStringList &files)
    {
        QCOMPARE(readAll(repoDir() + QStringLiteral("/refs/main")), FakeHub::commit);
        QCOMPARE(snapshot, repoDir() + QStringLiteral("/snapshots/") + QString::fromLatin1(FakeHub::commit));
        for (const QString &file : files) {
            const QFileInfo link(snapshot + QLatin1Char('/') + file);
            QVERIFY2(link.isSymLink(), qPrintable(file));
            // Gives an absolute path, which proves the link leads to the right blob but not that
            // it is stored as a relative one.
            QCOMPARE(QFile::symLinkTarget(link.filePath()), blob(file));
            // readlink() gives the raw text of the link but adds no closing zero, so the array
            // starts zeroed and its last byte is held back. The longest target here is 12
            // characters of path and 64 of SHA-256, 76 in all.
            char target[256] = {};
            QVERIFY(::readlink(QFile::encodeName(link.filePath()).constData(), target, sizeof target - 1) > 0);
            QCOMPARE(QString::fromUtf8(target), QStringLiteral("../../blobs/") + m_hub->etag(file));
            QCOMPARE(readAll(link.filePath()), m_hub->contents(file));
        }
        QVERIFY(HubCache(hubConfig().cacheDir).snapshot(FakeHub::repo, files).has_value());
        // A part file left beside the finished blob would mean the download was not tidied up.
        QVERIFY(QDir(repoDir() + QStringLiteral("/blobs"))
                    .entryList({QStringLiteral("*.incomplete")}, QDir::Files)
                    .isEmpty());
    }

    // Nothing of the model looks installed: no refs/main, no finished blob
    // of it, no link to it.
    void verifyNothingInstalled()
    {
        // The config's blob may well be there, as it was fetched before the model failed. What
        // matters is that neither the ref nor the model is.
        QVERIFY(!QFileInfo::exists(repoDir() + QStringLiteral("/refs/main")));
        QVERIFY(!QFileInfo::exists(blob(model)));
        // Asks for the link itself, because exists() follows it and would overlook one that
        // dangles.
        QVERIFY(!QFileInfo(repoDir() + QStringLiteral("/snapshots/") + QString::fromLatin1(FakeHub::commit)
                           + QLatin1Char('/') + model)
                     .isSymLink());
        QVERIFY(!HubCache(hubConfig().cacheDir).snapshot(FakeHub::repo, {config, model}).has_value());
    }

private slots:
    // Qt Test calls this before every test function and every row of its data. The config gets a
    // git SHA-1 as its ETag and the model a SHA-256, so a download of both has to verify either
    // kind.
    void init()
    {
        m_hub = std::make_unique<FakeHub>();
        QVERIFY(m_hub->isListening());
        m_hub->addFile(config, R"({"model_type": "whisper", "d_model": 384})", false);
        m_hub->addFile(model, modelBytes(), true);
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        // The hub goes first and takes any socket still held open by a stalled reply with it.
        m_hub.reset();
        m_home.reset();
    }

    void downloads_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("requestedPath");
        QTest::newRow("served directly") << Fault::None
                                         << QByteArray("/tolka-test/tiny/resolve/" + FakeHub::commit
                                                       + "/model.safetensors");
        QTest::newRow("LFS redirect to a storage host, followed") << Fault::StorageRedirect << QByteArray("/storage/");
        QTest::newRow("renamed repo, relative redirect followed")
            << Fault::RenamedRepo << QByteArray("/tolka-test/renamed/");
    }

    void downloads()
    {
        QFETCH(Fault, fault);
        QFETCH(QByteArray, requestedPath);
        m_hub->setFault(model, fault);
        HubDownloader downloader(hubConfig(), quickOptions());
        const Result result = run(downloader, {config, model});
        QVERIFY2(!result.error, result.error ? qPrintable(result.error->message()) : "");
        verifyInstalled(result.snapshot, {config, model});
        // Looks for a GET, not just any request, at the address that finally serves the file;
        // being sent there is not enough.
        const bool sawPath = std::any_of(m_hub->requests().begin(), m_hub->requests().end(), [&](const auto &r) {
            return r.method == "GET" && r.path.startsWith(requestedPath);
        });
        QVERIFY(sawPath);
        // The second file is asked for at the commit the first one named.
        QVERIFY(std::none_of(m_hub->requests().begin(), m_hub->requests().end(),
                             [](const auto &r) { return r.path.contains("/main/model.safetensors"); }));
        const qint64 total = m_hub->contents(config).size() + m_hub->contents(model).size();
        QVERIFY(!result.progress.isEmpty());
        QCOMPARE(result.progress.last(), std::make_pair(total, total));
        // Progress runs over both files together and must not fall back when the second one
        // starts.
        for (qsizetype i = 1; i < result.progress.size(); ++i)
            QVERIFY(result.progress[i].first >= result.progress[i - 1].first);

        // Again: everything is reused, only the metadata is asked for.
        const qsizetype gets = m_hub->count("GET");
        const Result again = run(downloader, {config, model});
        QVERIFY(!again.error);
        QCOMPARE(again.snapshot, result.snapshot);
        QCOMPARE(m_hub->count("GET"), gets);
    }

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("message");
        // Whether a part file must stay behind. A cut or stalled body holds the right first bytes
        // and can be continued. A body with the wrong checksum cannot, and the remaining faults
        // deliver no contents at all.
        QTest::addColumn<bool>("resumable");
        QTest::newRow("404: the file is not on the hub")
            << Fault::NotFound << Reason::NotFound << QStringLiteral("model.safetensors is not on the hub") << false;
        QTest::newRow("401 RepositoryNotFound: the model is not on the hub")
            << Fault::RepoNotFound << Reason::NotFound << QStringLiteral("The model tolka-test/tiny is not on the hub")
            << false;
        QTest::newRow("403: refused") << Fault::Forbidden << Reason::AccessDenied << QStringLiteral("HTTP 403")
                                      << false;
        QTest::newRow("500: the status is named")
            << Fault::ServerError << Reason::ServerError << QStringLiteral("HTTP 500") << false;
        QTest::newRow("server closes mid-body")
            << Fault::Truncated << Reason::Truncated << QStringLiteral("cut short") << true;
        QTest::newRow("body is not the file the hub described")
            << Fault::WrongBody << Reason::Checksum << QStringLiteral("checksum") << false;
        QTest::newRow("body stalls") << Fault::Stalled << Reason::Stalled << QStringLiteral("stalled") << true;
        QTest::newRow("redirect loop") << Fault::RedirectLoop << Reason::RedirectLoop << QStringLiteral("redirect loop")
                                       << false;
    }

    void failures()
    {
        QFETCH(Fault, fault);
        QFETCH(Reason, reason);
        QFETCH(QString, message);
        QFETCH(bool, resumable);
        m_hub->setFault(model, fault);
        HubDownloader downloader(hubConfig(), quickOptions());
        const Result result = run(downloader, {config, model});
        QVERIFY(result.error);
        QCOMPARE(result.error->reason(), reason);
        QVERIFY2(result.error->message().contains(message), qPrintable(result.error->message()));
        verifyNothingInstalled();
        // Checked in both directions: a part that could be resumed must be kept, and a useless one
        // must not be.
        QCOMPARE(QFileInfo::exists(blob(model) + QStringLiteral(".incomplete")), resumable);
    }

    void resumes_data()
    {
        QTest::addColumn<Fault>("secondTry");
        QTest::addColumn<QByteArray>("secondStatusRange");
        QTest::addColumn<bool>("continuesFromPart");
        QTest::newRow("Range honoured: only the rest is fetched") << Fault::None << QByteArray("bytes=") << true;
        QTest::newRow("Range ignored: the whole file replaces the part")
            << Fault::IgnoresRange << QByteArray("bytes=") << false;
    }

    void resumes()
    {
        QFETCH(Fault, secondTry);
        QFETCH(QByteArray, secondStatusRange);
        QFETCH(bool, continuesFromPart);
        m_hub->setFault(model, Fault::Truncated);
        HubDownloader downloader(hubConfig(), quickOptions());
        const Result first = run(downloader, {config, model});
        QVERIFY(first.error);
        QCOMPARE(first.error->reason(), Reason::Truncated);
        const qint64 partial = QFileInfo(blob(model) + QStringLiteral(".incomplete")).size();
        // The hub sends half of what it announces, rounded down by the same integer division, so
        // the part must hold exactly those bytes.
        QCOMPARE(partial, m_hub->contents(model).size() / 2);

        m_hub->setFault(model, secondTry);
        const Result second = run(downloader, {config, model});
        QVERIFY2(!second.error, second.error ? qPrintable(second.error->message()) : "");
        verifyInstalled(second.snapshot, {config, model});
        const FakeHub::Request last = m_hub->requests().last();
        QCOMPARE(last.method, QByteArray("GET"));
        // The request looks the same in both rows: the client asks for the rest from where the
        // part ends, and learns only from the reply whether the hub goes along.
        QCOMPARE(last.range, secondStatusRange + QByteArray::number(partial) + '-');
        // Resumed, progress goes on from the part already there. (Restarted,
        // it counts again from the first byte, but coalesced progress need
        // not show that.)
        const qint64 configSize = m_hub->contents(config).size();
        // With 41 bytes of config and a part of 100000, resuming goes on from 100041. A report
        // between 42 and 100040 would mean the part was counted afresh.
        const bool recounted = std::any_of(second.progress.begin(), second.progress.end(), [&](const auto &p) {
            return p.first > configSize && p.first < configSize + partial;
        });
        if (continuesFromPart)
            QVERIFY(!recounted);
    }

    void cancelMidDownload()
    {
        m_hub->setFault(model, Fault::Stalled);
        DownloadOptions options = quickOptions();
        // Longer than the cancel takes, so the cancel is what ends it.
        options.lowSpeedTime = std::chrono::seconds(15);
        HubDownloader downloader(hubConfig(), options);
        auto cancel = std::make_shared<std::atomic_bool>(false);
        const qint64 configSize = m_hub->contents(config).size();
        // Progress beyond the config's size means that bytes of the model have arrived, so the
        // cancel falls in the middle of its body. The hub falls silent after a quarter, so the
        // download cannot finish first.
        const Result result = run(downloader, {config, model}, cancel, [cancel, configSize](qint64 done) {
            if (done > configSize)
                cancel->store(true);
        });
        QVERIFY(result.error);
        QCOMPARE(result.error->reason(), Reason::Cancelled);
        verifyNothingInstalled();

        m_hub->setFault(model, Fault::None);
        // Uses the same downloader with a new flag, made by run(): a cancelled download must not
        // spoil the next one, nor may what it left on disk.
        const Result next = run(downloader, {config, model});
        QVERIFY2(!next.error, next.error ? qPrintable(next.error->message()) : "");
        verifyInstalled(next.snapshot, {config, model});
    }

    void offline_data()
    {
        QTest::addColumn<bool>("cachedFirst");
        QTest::newRow("files cached: the snapshot, no request") << true;
        QTest::newRow("files missing: not installed, no request") << false;
    }

    void offline()
    {
        QFETCH(bool, cachedFirst);
        QString installed;
        if (cachedFirst) {
            HubDownloader online(hubConfig(), quickOptions());
            const Result result = run(online, {config, model});
            QVERIFY(!result.error);
            installed = result.snapshot;
        }
        // Taken after the online download, so an unchanged number shows that the offline one sent
        // nothing, not even a request for metadata.
        const qsizetype requests = m_hub->requests().size();
        HubDownloader downloader(hubConfig(true), quickOptions());
        QVERIFY(downloader.config().offline);
        const Result result = run(downloader, {config, model});
        QCOMPARE(m_hub->requests().size(), requests);
        if (cachedFirst) {
            QVERIFY(!result.error);
            QCOMPARE(result.snapshot, installed);
        } else {
            QVERIFY(result.error);
            QCOMPARE(result.error->reason(), Reason::NotInstalled);
            QVERIFY2(result.error->message().contains(QStringLiteral("isn't installed yet"))
                         && result.error->message().contains(QStringLiteral("tolka model install tolka-test/tiny")),
                     qPrintable(result.error->message()));
        }
    }

    void unreachableHubFallsBackToTheCache()
    {
        HubDownloader online(hubConfig(), quickOptions());
        const Result first = run(online, {config});
        QVERIFY(!first.error);
        // The port is closed once the hub is gone.
        HubConfig gone = hubConfig();
        // The configuration is copied first, because hubConfig() reads the port from the hub and
        // cannot be called from here on.
        m_hub.reset();
        HubDownloader downloader(gone, quickOptions());
        const Result cached = run(downloader, {config});
        QVERIFY2(!cached.error, cached.error ? qPrintable(cached.error->message()) : "");
        QCOMPARE(cached.snapshot, first.snapshot);
        // The cache steps in only when it holds every file asked for. With the model missing, the
        // network error comes through.
        const Result missing = run(downloader, {config, model});
        QVERIFY(missing.error);
        QCOMPARE(missing.error->reason(), Reason::Network);
        m_hub = std::make_unique<FakeHub>();
    }

    void diskFull()
    {
        if (!privateMounts)
            QSKIP("needs root, to mount a tiny tmpfs in a private mount namespace");
        const QString small = m_home->filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        // Room for the config, not for the 256 KiB model.
        if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("cannot mount a tmpfs here");
        // Runs on every way out, including the early return of a failed check. A tmpfs still
        // mounted there would keep cleanup() from removing the temporary directory.
        const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(small).constData()); });
        HubConfig hubConfig = this->hubConfig();
        // Moves the cache onto the small mount. repoDir() and blob() still point into m_home, so
        // the checks below build their paths from small.
        hubConfig.cacheDir = small;
        HubDownloader downloader(hubConfig, quickOptions());
        const Result result = run(downloader, {config, model});
        QVERIFY(result.error);
        QCOMPARE(result.error->reason(), Reason::DiskFull);
        QVERIFY2(result.error->message().contains(QStringLiteral("no space left on device")),
                 qPrintable(result.error->message()));
        const QString repo = HubCache(small).repoDir(FakeHub::repo);
        QVERIFY(!QFileInfo::exists(repo + QStringLiteral("/refs/main")));
        QVERIFY(!QFileInfo::exists(repo + QStringLiteral("/blobs/") + m_hub->etag(model)));
        QVERIFY(!HubCache(small).snapshot(FakeHub::repo, {config, model}));
    }

    void rejectsNamesBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("repo with a parent") << QStringLiteral("../x") << QStringList{config};
        QTest::newRow("file with a parent") << FakeHub::repo << QStringList{QStringLiteral("../../refs/main")};
        // An empty list is refused with the same reason as a bad name.
        QTest::newRow("no files") << FakeHub::repo << QStringList{};
    }

    void rejectsNamesBeforeAnyRequest()
    {
        QFETCH(QString, repo);
        QFETCH(QStringList, files);
        HubDownloader downloader(hubConfig(), quickOptions());
        try {
            downloader.fetch({repo, files});
            QFAIL("no error");
        } catch (const HubError &error) {
            QCOMPARE(error.reason(), Reason::InvalidName);
        }
        QVERIFY(m_hub->requests().isEmpty());
    }
};

// The recursive private mount keeps the test's tmpfs from spreading to the rest of the system. If
// the process is not root or a step fails, privateMounts stays false, diskFull() is skipped and
// the other tests run as usual.
int main(int argc, char **argv)
{
    // Before any thread exists, so every thread the test starts (the
    // download's worker among them) shares the private mounts.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        privateMounts = true;
    QCoreApplication app(argc, argv);
    TestHubDownload test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hub_download.moc"
