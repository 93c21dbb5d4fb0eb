// The settings store: defaults, fallbacks for values of the wrong type,
// write-through, the dictionary rules, and the JSON file behind it.

#include "settings/TolkaSettings.h"
#include "platform/xdg/JsonFileUserDefaults.h"

#include "MemoryUserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tolka;
using tolka::test::MemoryUserDefaults;

namespace {

const QStringList defaultWords{"Tolka", "Terraform", "CloudFormation", "Kubernetes"};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshStoreLoadsDefaultsAndWritesNothing()
    {
        auto store = std::make_unique<MemoryUserDefaults>();
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));
        QCOMPARE(settings.aiCleanupEnabled(), true);
        QCOMPARE(settings.conciseTextEnabled(), false);
        QCOMPARE(settings.textTone(), TextTone::Standard);
        QCOMPARE(settings.launchAtLogin(), false);
        QCOMPARE(settings.dictionaryWords(), defaultWords);
        QCOMPARE(settings.hotkeyDisplayName(), QStringLiteral("fn"));
        QVERIFY(raw->values.isEmpty());
        QVERIFY(raw->writes.isEmpty());
    }

    void storedValues_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<bool>("ai");
        QTest::addColumn<bool>("concise");
        QTest::addColumn<TextTone>("tone");
        QTest::addColumn<bool>("launch");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("hotkey");

        QTest::newRow("every key stored with its type")
            << QJsonObject{{"tolka.aiCleanupEnabled", false}, {"tolka.conciseTextEnabled", true},
                           {"tolka.textTone", "polite"}, {"tolka.launchAtLogin", true},
                           {"tolka.dictionaryWords", QJsonArray{"Qt", "QCoro"}}, {"tolka.hotkeyDisplayName", "F13"}}
            << false << true << TextTone::Polite << true << QStringList{"Qt", "QCoro"} << "F13";
        QTest::newRow("booleans stored as strings fall back")
            << QJsonObject{{"tolka.aiCleanupEnabled", "false"}, {"tolka.conciseTextEnabled", "true"},
                           {"tolka.launchAtLogin", "yes"}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("booleans stored as 0 and 1 convert")
            << QJsonObject{{"tolka.aiCleanupEnabled", 0}, {"tolka.conciseTextEnabled", 1}}
            << false << true << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("a boolean stored as 2 falls back")
            << QJsonObject{{"tolka.conciseTextEnabled", 2}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("unknown tone loads as standard")
            << QJsonObject{{"tolka.textTone", "sarcastic"}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("tone raw values are case-sensitive")
            << QJsonObject{{"tolka.textTone", "Friendly"}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("tone stored as a number")
            << QJsonObject{{"tolka.textTone", 2}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("empty dictionary stays empty")
            << QJsonObject{{"tolka.dictionaryWords", QJsonArray{}}}
            << true << false << TextTone::Standard << false << QStringList{} << "fn";
        QTest::newRow("dictionary holding a number loads the defaults")
            << QJsonObject{{"tolka.dictionaryWords", QJsonArray{"Qt", 3}}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("dictionary stored as a string loads the defaults")
            << QJsonObject{{"tolka.dictionaryWords", "Qt"}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
        QTest::newRow("hotkey name stored as a boolean")
            << QJsonObject{{"tolka.hotkeyDisplayName", true}}
            << true << false << TextTone::Standard << false << defaultWords << "fn";
    }

    void storedValues()
    {
        QFETCH(QJsonObject, stored);
        auto store = std::make_unique<MemoryUserDefaults>(stored);
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));
        QTEST(settings.aiCleanupEnabled(), "ai");
        QTEST(settings.conciseTextEnabled(), "concise");
        QTEST(settings.textTone(), "tone");
        QTEST(settings.launchAtLogin(), "launch");
        QTEST(settings.dictionaryWords(), "words");
        QTEST(settings.hotkeyDisplayName(), "hotkey");
        // Values of the wrong type stay in place until assigned.
        QCOMPARE(raw->values, stored);
        QVERIFY(raw->writes.isEmpty());
    }

    void everyAssignmentWritesThrough()
    {
        auto store = std::make_unique<MemoryUserDefaults>(QJsonObject{{"tolka.textTone", "sarcastic"}});
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));

        settings.setAiCleanupEnabled(true); // equal to the current value
        QCOMPARE(raw->values.value("tolka.aiCleanupEnabled"), QJsonValue(true));
        settings.setTextTone(TextTone::Friendly);
        QCOMPARE(raw->values.value("tolka.textTone"), QJsonValue("friendly"));
        settings.setDictionaryWords({});
        QCOMPARE(raw->values.value("tolka.dictionaryWords"), QJsonValue(QJsonArray{}));
        settings.setConciseTextEnabled(true);
        settings.setLaunchAtLogin(false);
        settings.setHotkeyDisplayName("Super_R");
        QCOMPARE(raw->values.value("tolka.hotkeyDisplayName"), QJsonValue("Super_R"));
        QCOMPARE(raw->writes,
                 (QStringList{"tolka.aiCleanupEnabled", "tolka.textTone", "tolka.dictionaryWords",
                              "tolka.conciseTextEnabled", "tolka.launchAtLogin", "tolka.hotkeyDisplayName"}));
    }

    void addDictionaryWord_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("padded duplicate with trailing newline")
            << defaultWords << "  Kubernetes \n" << defaultWords;
        QTest::newRow("same word in lower case is new")
            << defaultWords << "kubernetes" << defaultWords + QStringList{"kubernetes"};
        QTest::newRow("spaces only") << defaultWords << "    " << defaultWords;
        QTest::newRow("newlines and tabs only") << defaultWords << "\t\n\r\n" << defaultWords;
        QTest::newRow("trimmed before adding") << QStringList{} << "\u2003 QCoro\u2029" << QStringList{"QCoro"};
        QTest::newRow("canonically equivalent duplicate")
            << QStringList{QString::fromUtf8("Caf\u00e9")} << QString::fromUtf8("Cafe\u0301")
            << QStringList{QString::fromUtf8("Caf\u00e9")};
    }

    void addDictionaryWord()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, word);
        auto store = std::make_unique<MemoryUserDefaults>(
            QJsonObject{{"tolka.dictionaryWords", QJsonArray::fromStringList(before)}});
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));
        settings.addDictionaryWord(word);
        QTEST(settings.dictionaryWords(), "after");
        QFETCH(QStringList, after);
        // Only a word actually added stores the list.
        QCOMPARE(raw->writes.size(), after == before ? 0 : 1);
    }

    void jsonFileRoundTripKeepsUnknownKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tolka/settings.json");
        QVERIFY(QDir().mkpath(dir.filePath("tolka")));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"tolka.textTone\": \"professional\", \"other.tool\": {\"kept\": [1, 2]}}");
        }
        {
            TolkaSettings settings(std::make_unique<JsonFileUserDefaults>(path));
            QCOMPARE(settings.textTone(), TextTone::Professional);
            settings.setConciseTextEnabled(true);
        }
        const QJsonObject stored = readJson(path);
        QCOMPARE(stored.value("other.tool").toObject().value("kept"), QJsonValue(QJsonArray{1, 2}));
        QCOMPARE(stored.value("tolka.conciseTextEnabled"), QJsonValue(true));
        struct stat status {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, 0600u);

        TolkaSettings reloaded(std::make_unique<JsonFileUserDefaults>(path));
        QCOMPARE(reloaded.conciseTextEnabled(), true);
        QCOMPARE(reloaded.textTone(), TextTone::Professional);
    }

    void missingFileAndDirectoryAreCreatedOnFirstWrite()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("nested/tolka/settings.json");
        TolkaSettings settings(std::make_unique<JsonFileUserDefaults>(path));
        QVERIFY(!QFile::exists(path));
        settings.addDictionaryWord("Qt");
        QCOMPARE(readJson(path).value("tolka.dictionaryWords").toArray().last(), QJsonValue("Qt"));
    }

    void malformedFileIsKeptAsBad_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("truncated JSON") << QByteArray("{\"tolka.textTone\": \"pol");
        QTest::newRow("an array, not an object") << QByteArray("[\"tolka.textTone\"]");
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe garbage", 12);
    }

    void malformedFileIsKeptAsBad()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        TolkaSettings settings(std::make_unique<JsonFileUserDefaults>(path));
        QCOMPARE(settings.textTone(), TextTone::Standard);
        QVERIFY2(!QFile::exists(path + ".bad"), "loading must write nothing");
        QCOMPARE(readAll(path), contents);

        settings.setTextTone(TextTone::Polite);
        QCOMPARE(readAll(path + ".bad"), contents);
        QCOMPARE(readJson(path).value("tolka.textTone"), QJsonValue("polite"));

        // Later writes leave the kept copy alone.
        settings.setTextTone(TextTone::Friendly);
        QCOMPARE(readAll(path + ".bad"), contents);
    }

    void anEarlierBadCopyIsNotOverwritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        for (const auto &[file, text] : {std::pair{path + ".bad", QByteArray("first")}, std::pair{path, QByteArray("second")}}) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text);
        }
        TolkaSettings settings(std::make_unique<JsonFileUserDefaults>(path));
        settings.setLaunchAtLogin(true);
        QCOMPARE(readAll(path + ".bad"), QByteArray("first"));
        QCOMPARE(readAll(path + ".bad.2"), QByteArray("second"));
    }

    void fullDiskLeavesTheFileIntact()
    {
        // A file-size limit makes every write past it fail as on a full disk.
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            JsonFileUserDefaults store(path);
            store.set("tolka.launchAtLogin", true);
        }
        const QByteArray before = readAll(path);
        JsonFileUserDefaults store(path);

        struct rlimit original {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = original;
        limited.rlim_cur = 16;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        store.set("tolka.dictionaryWords", QJsonArray{"a word long enough to pass the limit"});
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!store.lastWriteSucceeded());
        QCOMPARE(readAll(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.json"});
        // The value still reads back for the rest of this run.
        QCOMPARE(store.object("tolka.launchAtLogin"), std::optional<QJsonValue>(true));
    }

    void staleTemporaryFilesOfAKilledWriterAreRemoved()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        const QStringList kept{"settings.json.bad", "settings.json.bad.2", "settings.json.backup7", "other.json.AbC123"};
        for (const QString &name : kept + QStringList{"settings.json.AbC123", "settings.json.zz9ZZ9"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        JsonFileUserDefaults store(path);
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
    }

    void standardPathFollowsXdgConfigHome()
    {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        QCOMPARE(JsonFileUserDefaults::standardPath(), dir.path() + "/tolka/settings.json");
        qputenv("XDG_CONFIG_HOME", "relative/ignored");
        QCOMPARE(JsonFileUserDefaults::standardPath(), QDir::homePath() + "/.config/tolka/settings.json");
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
