// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The hub cache: where it is, what counts as installed, and what removing a
// repo may touch. Every cache here is a temporary directory, laid out by hand
// the way another of the hub's tools leaves it.

#include "platform/hfhub/HubCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka::hfhub;

namespace {

// Lays out cache folders by hand and checks what HubCache, HubConfig and the name checks make of
// them. The helpers above the class write blobs, relative links and refs/main; each table of cases
// feeds the slot of the same name without _data. This commit is both the name of the snapshot
// folder and the text of refs/main, and a snapshot is found only if the two agree. Tests that
// touch the disk each make their own temporary directory, so none depends on another.
const QString commit = QStringLiteral("169d4a4341b33bc18d8881c4b69c2e104e1cc0af");

// Makes the missing parent folders first. A QVERIFY that fails here marks the test as failed but
// returns only from this helper, so the caller goes on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A repo as another tool leaves it: blobs, relative links, refs/main.
void makeRepo(const QString &cache, const QString &folder, const QStringList &files, bool withRef = true)
{
    const QString root = QDir(cache).filePath(folder);
    for (const QString &file : files) {
        // A made-up blob name: the hash of the file's name, not of its contents, in hex and padded
        // with zeros to 40 digits.
        const QString etag = QString::number(qHash(file), 16).rightJustified(40, QLatin1Char('0'));
        // The contents are the file's path ten times over, so the size follows from the name:
        // config.json has 11 characters and makes 110 bytes. The size checks in snapshot() and
        // listSizeRemove() count on this.
        writeFile(root + QStringLiteral("/blobs/") + etag, file.toUtf8().repeated(10));
        const QString link = root + QStringLiteral("/snapshots/") + commit + QLatin1Char('/') + file;
        QDir().mkpath(QFileInfo(link).absolutePath());
        QString target = QStringLiteral("../../blobs/") + etag;
        // A link directly in snapshots/<commit> climbs two folders to reach blobs. Each slash in
        // the file name puts the link one folder deeper, so onnx/encoder.onnx needs
        // ../../../blobs/.
        for (qsizetype depth = file.count(QLatin1Char('/')); depth > 0; --depth)
            target.prepend(QStringLiteral("../"));
        // The target is stored as written and read relative to the link's own folder, so the
        // working directory plays no part.
        QVERIFY(QFile::link(target, link));
    }
    if (withRef)
        writeFile(root + QStringLiteral("/refs/main"), commit.toLatin1());
}

} // namespace

class TestHubCache : public QObject {
    Q_OBJECT

private slots:
    void configFromEnvironment_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QString>("cacheDir");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("offline");
        const QStringList base{QStringLiteral("HOME=/home/u")};
        QTest::newRow("nothing set: ~/.cache/huggingface/hub")
            << base << QStringLiteral("/home/u/.cache/huggingface/hub") << QStringLiteral("https://huggingface.co")
            << false;
        QTest::newRow("XDG_CACHE_HOME moves it")
            << base + QStringList{QStringLiteral("XDG_CACHE_HOME=/x")} << QStringLiteral("/x/huggingface/hub")
            << QStringLiteral("https://huggingface.co") << false;
        QTest::newRow("HF_HOME wins over XDG_CACHE_HOME")
            << base + QStringList{QStringLiteral("XDG_CACHE_HOME=/x"), QStringLiteral("HF_HOME=/hf")}
            << QStringLiteral("/hf/hub") << QStringLiteral("https://huggingface.co") << false;
        QTest::newRow("HF_HUB_CACHE wins over HF_HOME")
            << base + QStringList{QStringLiteral("HF_HOME=/hf"), QStringLiteral("HF_HUB_CACHE=/cache")}
            << QStringLiteral("/cache") << QStringLiteral("https://huggingface.co") << false;
        QTest::newRow("HF_ENDPOINT, trailing slash dropped")
            << base + QStringList{QStringLiteral("HF_ENDPOINT=http://127.0.0.1:8080/")}
            << QStringLiteral("/home/u/.cache/huggingface/hub") << QStringLiteral("http://127.0.0.1:8080") << false;
        for (const char *value : {"1", "true", "YES", "on"})
            QTest::addRow("HF_HUB_OFFLINE=%s is offline", value)
                << base + QStringList{QStringLiteral("HF_HUB_OFFLINE=") + QLatin1String(value)}
                << QStringLiteral("/home/u/.cache/huggingface/hub") << QStringLiteral("https://huggingface.co") << true;
        // The empty value shows that having the variable set is not enough to go offline.
        for (const char *value : {"0", "false", ""})
            QTest::addRow("HF_HUB_OFFLINE=\"%s\" is online", value)
                << base + QStringList{QStringLiteral("HF_HUB_OFFLINE=") + QLatin1String(value)}
                << QStringLiteral("/home/u/.cache/huggingface/hub") << QStringLiteral("https://huggingface.co")
                << false;
    }

    void configFromEnvironment()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, cacheDir);
        QFETCH(QString, endpoint);
        QFETCH(bool, offline);
        // Starts out empty rather than as a copy of the system's, so variables set on the machine
        // cannot change a result.
        QProcessEnvironment environment;
        // Splits at the first equals sign only: the name is what stands before it, the value
        // everything after. "HF_HUB_OFFLINE=" therefore gives a variable that is set but empty.
        for (const QString &variable : variables)
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        const HubConfig config = HubConfig::fromEnvironment(environment);
        QCOMPARE(config.cacheDir, cacheDir);
        QCOMPARE(config.endpoint.toString(), endpoint);
        QCOMPARE(config.offline, offline);
    }

    void repoNames_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("folder");
        QTest::newRow("org/name") << QStringLiteral("openai/whisper-tiny") << true
                                  << QStringLiteral("models--openai--whisper-tiny");
        QTest::newRow("name alone") << QStringLiteral("gpt2") << true << QStringLiteral("models--gpt2");
        // Dots as such are allowed; the next rows refuse a part that is nothing but two dots.
        QTest::newRow("dots inside a name")
            << QStringLiteral("org/m.v1.5") << true << QStringLiteral("models--org--m.v1.5");
        QTest::newRow("parent") << QStringLiteral("..") << false << QString();
        QTest::newRow("parent as the name") << QStringLiteral("org/..") << false << QString();
        QTest::newRow("parent as the org") << QStringLiteral("../name") << false << QString();
        QTest::newRow("three parts") << QStringLiteral("a/b/c") << false << QString();
        QTest::newRow("absolute") << QStringLiteral("/etc") << false << QString();
        QTest::newRow("empty") << QString() << false << QString();
        QTest::newRow("trailing slash") << QStringLiteral("org/") << false << QString();
        // Both a--b/c and a/b--c would turn into models--a--b--c, and the folder could no longer
        // be read back as one repo.
        QTest::newRow("the cache's separator") << QStringLiteral("a--b/c") << false << QString();
        QTest::newRow("a space") << QStringLiteral("org/my model") << false << QString();
    }

    void repoNames()
    {
        QFETCH(QString, repo);
        QFETCH(bool, valid);
        QFETCH(QString, folder);
        // One table drives both functions, so they must agree: a name that isValidRepo() refuses
        // must make folderName() throw instead of returning a folder.
        QCOMPARE(isValidRepo(repo), valid);
        if (valid)
            QCOMPARE(HubCache::folderName(repo), folder);
        else
            QVERIFY_THROWS_EXCEPTION(HubError, HubCache::folderName(repo));
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("config.json") << true;
        QTest::newRow("in a folder") << QStringLiteral("onnx/model.onnx") << true;
        QTest::newRow("parent") << QStringLiteral("../refs/main") << false;
        // Starts inside the folder but climbs out of it: a/.. cancels out and leaves ../x. Looking
        // at the first part alone would let it through.
        QTest::newRow("parent inside") << QStringLiteral("a/../../x") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
        QTest::newRow("empty part") << QStringLiteral("a//b") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void fileNames()
    {
        QFETCH(QString, file);
        QFETCH(bool, valid);
        QCOMPARE(isValidRepoFile(file), valid);
    }

    void snapshot_data()
    {
        QTest::addColumn<QStringList>("cached");
        QTest::addColumn<bool>("withRef");
        // Names the file whose blob is deleted after the repo is laid out; empty leaves every blob
        // in place.
        QTest::addColumn<QString>("removeBlobOf");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<bool>("installed");
        const QStringList both{QStringLiteral("config.json"), QStringLiteral("model.safetensors")};
        QTest::newRow("every file linked") << both << true << QString() << both << true;
        QTest::newRow("a file in a folder") << QStringList{QStringLiteral("onnx/encoder.onnx")} << true << QString()
                                            << QStringList{QStringLiteral("onnx/encoder.onnx")} << true;
        QTest::newRow("a wanted file missing")
            << QStringList{QStringLiteral("config.json")} << true << QString() << both << false;
        // Every file and link is there, so only the missing ref can make this count as not
        // installed.
        QTest::newRow("no refs/main: an interrupted download") << both << false << QString() << both << false;
        // The link itself stays and dangles, so a check that merely finds a link would wrongly
        // report the file as installed.
        QTest::newRow("a link whose blob is gone")
            << both << true << QStringLiteral("model.safetensors") << both << false;
    }

    void snapshot()
    {
        QFETCH(QStringList, cached);
        QFETCH(bool, withRef);
        QFETCH(QString, removeBlobOf);
        QFETCH(QStringList, wanted);
        QFETCH(bool, installed);
        QTemporaryDir cacheDir;
        makeRepo(cacheDir.path(), QStringLiteral("models--org--m"), cached, withRef);
        const HubCache cache(cacheDir.path());
        if (!removeBlobOf.isEmpty()) {
            // Goes through the link to find the blob, because symLinkTarget() gives the absolute
            // path of what the link points to. The link is left alone.
            const QString link = cache.repoDir(QStringLiteral("org/m")) + QStringLiteral("/snapshots/") + commit
                + QLatin1Char('/') + removeBlobOf;
            QVERIFY(QFile::remove(QFileInfo(link).symLinkTarget()));
        }
        const auto found = cache.snapshot(QStringLiteral("org/m"), wanted);
        QCOMPARE(found.has_value(), installed);
        if (installed) {
            QCOMPARE(*found, cache.repoDir(QStringLiteral("org/m")) + QStringLiteral("/snapshots/") + commit);
            // QFile follows the link, so the size is that of the blob and shows that the relative
            // target leads somewhere. Each name makes ten times its own length in bytes.
            for (const QString &file : wanted)
                QCOMPARE(QFile(*found + QLatin1Char('/') + file).size(), qint64(file.toUtf8().size() * 10));
        }
    }

    // The order of the steps matters: the listing and the sizes need both repos in place, and the
    // second removal must find nothing left.
    void listSizeRemove()
    {
        QTemporaryDir cacheDir;
        makeRepo(cacheDir.path(), QStringLiteral("models--org--a"),
                 {QStringLiteral("x.bin"), QStringLiteral("yy.bin")});
        makeRepo(cacheDir.path(), QStringLiteral("models--b"), {QStringLiteral("z.bin")});
        // Not repos: the hub's datasets, its lock folder, a stray file.
        QDir(cacheDir.path()).mkpath(QStringLiteral("datasets--org--d"));
        QDir(cacheDir.path()).mkpath(QStringLiteral(".locks/models--org--a"));
        writeFile(cacheDir.filePath(QStringLiteral("version.txt")), "1");
        // Outside the repo, linked from inside it: must survive removal.
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("keep")), "keep");
        QVERIFY(QFile::link(outside.path(), cacheDir.filePath(QStringLiteral("models--org--a/link-out"))));

        const HubCache cache(cacheDir.path());
        // Folder names are turned back into repo names, with and without an org, and the order
        // expected is by name although org/a was made first.
        QCOMPARE(cache.repos(), (QStringList{QStringLiteral("b"), QStringLiteral("org/a")}));
        // Each blob once, links not followed: 5*10 + 6*10 bytes, and the
        // 40 of refs/main.
        QCOMPARE(cache.sizeOnDisk(QStringLiteral("org/a")), qint64(150));
        // A repo that is not in the cache takes up no space; asking for its size is no error.
        QCOMPARE(cache.sizeOnDisk(QStringLiteral("org/none")), qint64(0));

        QVERIFY(cache.remove(QStringLiteral("org/a")));
        QVERIFY(!QFileInfo::exists(cacheDir.filePath(QStringLiteral("models--org--a"))));
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("keep"))));
        QVERIFY(QFileInfo::exists(cacheDir.filePath(QStringLiteral("models--b/refs/main"))));
        QVERIFY(QFileInfo::exists(cacheDir.filePath(QStringLiteral("datasets--org--d"))));
        QCOMPARE(cache.repos(), QStringList{QStringLiteral("b")});
        // Removing what is no longer there gives false, while a name that is refused throws, as
        // removeRefusesNamesOutsideTheCache() checks.
        QVERIFY(!cache.remove(QStringLiteral("org/a")));
    }

    void removeRefusesNamesOutsideTheCache_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("into a sibling") << QStringLiteral("../models--b");
        QTest::newRow("deeper path") << QStringLiteral("org/a/blobs");
        QTest::newRow("absolute") << QStringLiteral("/tmp");
    }

    void removeRefusesNamesOutsideTheCache()
    {
        QFETCH(QString, repo);
        QTemporaryDir root;
        // The cache sits one level below the temporary directory, so the folder that ".." leads to
        // still belongs to this test.
        const QString cacheDir = root.filePath(QStringLiteral("hub"));
        makeRepo(cacheDir, QStringLiteral("models--b"), {QStringLiteral("z.bin")});
        makeRepo(cacheDir, QStringLiteral("models--org--a"), {QStringLiteral("x.bin")});
        const HubCache cache(cacheDir);
        // The exception alone would not prove that nothing was touched, so both repos are looked
        // for afterwards.
        QVERIFY_THROWS_EXCEPTION(HubError, cache.remove(repo));
        QVERIFY(QFileInfo::exists(cacheDir + QStringLiteral("/models--b/refs/main")));
        QVERIFY(QFileInfo::exists(cacheDir + QStringLiteral("/models--org--a/refs/main")));
    }
};

QTEST_GUILESS_MAIN(TestHubCache)
#include "test_hub_cache.moc"
