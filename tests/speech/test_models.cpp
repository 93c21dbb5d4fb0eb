// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Locale identifiers, the model catalog, and which locales are supported
// and installed.

#include "speech/ModelInventory.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <sys/stat.h>

using namespace tolka;

namespace {

// A model directory, for these tests, is one holding a file named "model".
bool hasModelFile(const QString &directory)
{
    return QFile::exists(QDir(directory).filePath(QStringLiteral("model")));
}

// The file stays empty, since hasModelFile() looks only at whether it exists.
void makeModel(const QString &directory)
{
    QDir().mkpath(directory);
    QFile file(QDir(directory).filePath(QStringLiteral("model")));
    // On failure this leaves only the helper. The test is marked as failed, but its caller runs
    // on.
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QJsonObject entry(const QString &url, qint64 size, const QString &sha256)
{
    return QJsonObject{{"url", url}, {"size", size}, {"sha256", sha256}};
}

QByteArray catalogJson(const QJsonObject &models)
{
    return QJsonDocument(QJsonObject{{"models", models}}).toJson();
}

} // namespace

class ModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The canonical form drops codeset and modifier, joins the parts with hyphens, and writes the
    // language in lower case, the script capitalized and the region in upper case. An empty result
    // means the identifier is no locale.
    void canonicalIdentifiers_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("process form") << "en_US"
                                      << "en-US";
        QTest::newRow("with codeset") << "en_US.UTF-8"
                                      << "en-US";
        QTest::newRow("with modifier") << "de_DE@euro"
                                       << "de-DE";
        QTest::newRow("tag form") << "en-US"
                                  << "en-US";
        QTest::newRow("lower-case region") << "en-us"
                                           << "en-US";
        QTest::newRow("language only") << "EN"
                                       << "en";
        QTest::newRow("script and region") << "zh_hant_tw"
                                           << "zh-Hant-TW";
        QTest::newRow("empty") << ""
                               << "";
        // So the process locale "C" names no language.
        QTest::newRow("one letter") << "C"
                                    << "";
        // A locale also names a directory under the model root, so separators and leading dots
        // must not get through.
        QTest::newRow("a path is no locale") << "../../etc"
                                             << "";
        QTest::newRow("a slash is no locale") << "en/US"
                                              << "";
        QTest::newRow("a hidden name is no locale") << ".install-en-US-x"
                                                    << "";
        // Cutting the codeset leaves "en-US" and a newline. A pattern that ends in $ would accept
        // that, because $ also matches before a final newline.
        QTest::newRow("a newline before the codeset") << "en-US\n.UTF-8"
                                                      << "";
        QTest::newRow("a newline before the modifier") << "de_DE\n@euro"
                                                       << "";
        QTest::newRow("an embedded newline") << "en\nUS"
                                             << "";
    }

    void canonicalIdentifiers()
    {
        QFETCH(QString, identifier);
        // QTEST fetches the named column itself, so the expected value needs no QFETCH.
        QTEST(canonicalLocaleIdentifier(identifier), "canonical");
    }

    // A bad entry is left out by itself: in the "no digest" row the German entry next to it stays.
    // The other rows spoil one thing in an otherwise complete entry, so the empty list can be
    // traced to it.
    void catalogEntries_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("locales");
        // Upper case on purpose: the entries that are kept must hold the digest in lower case.
        const QString digest(64, QLatin1Char('A'));
        const QJsonObject good = entry("https://example.org/de.tar.gz", 5, digest);
        QTest::newRow("a complete entry, its locale made canonical")
            << catalogJson({{"de_DE", good}}) << QStringList{"de-DE"};
        QTest::newRow("the shipped empty catalog") << catalogJson({}) << QStringList{};
        QTest::newRow("no digest") << catalogJson({{"de_DE", good}, {"fr", entry("https://e.org/f", 5, "")}})
                                   << QStringList{"de-DE"};
        QTest::newRow("a short digest") << catalogJson({{"fr", entry("https://e.org/f", 5, "abc")}}) << QStringList{};
        // 65 characters, of which the first 64 are a complete digest; the trailing newline must
        // still count against it.
        QTest::newRow("a digest and a line break")
            << catalogJson({{"fr", entry("https://e.org/f", 5, digest + QLatin1Char('\n'))}}) << QStringList{};
        QTest::newRow("a local file is never fetched")
            << catalogJson({{"fr", entry("file:///etc/passwd", 5, digest)}}) << QStringList{};
        QTest::newRow("no size") << catalogJson({{"fr", entry("https://e.org/f", 0, digest)}}) << QStringList{};
        QTest::newRow("a key that is a path")
            << catalogJson({{"../x", entry("https://e.org/f", 5, digest)}}) << QStringList{};
        QTest::newRow("not JSON") << QByteArray("{models") << QStringList{};
    }

    void catalogEntries()
    {
        QFETCH(QByteArray, json);
        const ModelCatalog catalog = ModelCatalog::fromJson(json);
        QStringList locales;
        for (const ModelCatalogEntry &entry : catalog.entries())
            locales.append(entry.locale);
        QTEST(locales, "locales");
        // The digest went in as 64 times "A". Lower case in the catalog lets it be compared byte
        // for byte with a digest written in lower-case hex.
        for (const ModelCatalogEntry &entry : catalog.entries())
            QCOMPARE(entry.sha256, QByteArray(64, 'a'));
    }

    void malformedCatalogSaysWhy()
    {
        QString error;
        QVERIFY(ModelCatalog::fromJson("[1, 2", &error).entries().isEmpty());
        QVERIFY(!error.isEmpty());
        // A file that does not exist gives an empty catalog, as malformed JSON does.
        QVERIFY(ModelCatalog::load(QStringLiteral("/nonexistent/catalog.json")).entries().isEmpty());
    }

    // Something in the catalog's place that is no regular file, such as a
    // FIFO nobody writes to, is no catalog; reading it must not wait.
    void catalogThatIsNoFileIsEmpty()
    {
        QTemporaryDir scratch;
        const QString fifo = scratch.filePath(QStringLiteral("catalog.json"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opening a FIFO for reading normally blocks until someone opens it for writing. On a
        // thread of its own, a load that waits shows up as a timeout and does not stop the test at
        // this line.
        QFuture<qsizetype> loaded = QtConcurrent::run([fifo] { return ModelCatalog::load(fifo).entries().size(); });
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isFinished(), 5000);
        // result() would itself wait for the thread, so it comes after the bounded check.
        QCOMPARE(loaded.result(), 0);
        // A directory in the catalog's place is no regular file either.
        QVERIFY(ModelCatalog::load(scratch.path()).entries().isEmpty());
    }

    // An empty "supported" stands for no locale at all. Support can come from the built-in models,
    // the catalog or a model already installed under the root; "installed" also needs the model to
    // be there.
    void supportedAndInstalled_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("supported");
        QTest::addColumn<bool>("installed");
        QTest::newRow("en_US is the built-in en-US") << "en_US"
                                                     << "en-US" << true;
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8"
                                     << "en-US" << true;
        QTest::newRow("en-US") << "en-US"
                               << "en-US" << true;
        // A bare language finds a locale of that language, but a region that was asked for is not
        // swapped for another, as the next row shows.
        QTest::newRow("bare en") << "en"
                                 << "en-US" << true;
        QTest::newRow("another English is not en-US") << "en_GB"
                                                      << "" << false;
        QTest::newRow("in the catalog only") << "de_DE"
                                             << "de-DE" << false;
        QTest::newRow("bare language of a catalog locale") << "de"
                                                           << "de-DE" << false;
        // French is neither built in nor in the catalog: the installed model alone makes it
        // supported.
        QTest::newRow("installed under our root") << "fr_FR"
                                                  << "fr-FR" << true;
        QTest::newRow("an incomplete directory is not installed") << "sv_SE"
                                                                  << "" << false;
        QTest::newRow("unknown") << "xx_XX"
                                 << "" << false;
        QTest::newRow("not a locale") << "../fr-FR"
                                      << "" << false;
    }

    void supportedAndInstalled()
    {
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QStringLiteral("models"));
        const QString debian = scratch.filePath(QStringLiteral("debian-en-us"));
        makeModel(debian);
        makeModel(QDir(root).filePath(QStringLiteral("fr-FR")));
        // The directory without its "model" file, as an unfinished install would leave it.
        // hasModelFile() refuses it.
        QDir().mkpath(QDir(root).filePath(QStringLiteral("sv-SE")));
        const ModelInventory inventory(root, {{QStringLiteral("en-US"), debian}},
                                       ModelCatalog::fromJson(
                                           catalogJson({{"de-DE", entry("https://e.org/de", 10, QString(64, 'a'))}})),
                                       hasModelFile);

        QFETCH(QString, identifier);
        QFETCH(QString, supported);
        const auto locale = inventory.supportedLocale(identifier);
        QCOMPARE(locale.value_or(QString()), supported);
        // The left side guards the dereference: without a supported locale the answer is false and
        // isInstalled() is not called.
        QTEST(locale && inventory.isInstalled(*locale), "installed");
    }

    // The same inventory is asked before and after the model appears under the root. The answer
    // has to change, so modelDirectory() must look at the disk again and not keep its first
    // result.
    void ourModelComesBeforeTheBuiltInOne()
    {
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QStringLiteral("models"));
        const QString debian = scratch.filePath(QStringLiteral("debian"));
        makeModel(debian);
        const ModelInventory inventory(root, {{QStringLiteral("en-US"), debian}}, ModelCatalog(), hasModelFile);
        QCOMPARE(inventory.modelDirectory(QStringLiteral("en-US")).value_or(QString()), debian);
        // installDirectory() gives the path whether or not a model is there yet, so it can be used
        // to create one.
        makeModel(inventory.installDirectory(QStringLiteral("en-US")));
        QCOMPARE(inventory.modelDirectory(QStringLiteral("en-US")).value_or(QString()),
                 QDir(root).filePath(QStringLiteral("en-US")));
    }
};

QTEST_GUILESS_MAIN(ModelsTest)
#include "test_models.moc"
