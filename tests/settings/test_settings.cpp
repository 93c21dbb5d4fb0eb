// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The settings store: defaults, fallbacks for values of the wrong type,
// write-through, the dictionary rules, the JSON file behind it, and reading
// that file again when someone edits it while Tolka runs.

#include "settings/TolkaSettings.h"
#include "platform/xdg/FileChangeWatch.h"
#include "platform/xdg/JsonSettingsFile.h"

#include "MemorySettingsStore.h"
#include "OddFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tolka;
using tolka::test::MemorySettingsStore;

namespace {

// The built-in words in their order: lists compare element by element, so the same words in
// another order would fail.
const QStringList defaultWords{"Tolka", "Terraform", "CloudFormation", "Kubernetes"};

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Broken JSON, a missing file or an array gives an empty object. A lookup in it yields an
// undefined value, which does not match the values the tests expect.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// Writes into the existing file and keeps its inode, unlike a replacement by rename. A failed
// check here leaves only this function; the test calling it goes on to its next line.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

// Every write past a few bytes fails, as on a full disk; lifted again when
// dropped. Root ignores file modes but not this limit.
struct FileSizeLimit {
    // The signal is ignored before the limit is lowered, since a write past the limit raises
    // SIGXFSZ and that ends the process by default. With the signal ignored, the write returns an
    // error the store can report.
    FileSizeLimit()
    {
        getrlimit(RLIMIT_FSIZE, &original);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = original;
        // Only the soft limit goes down. The hard limit stays, so even a process without
        // privileges may raise the soft one again.
        limited.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so no write can meet the default action of the
        // signal while the limit still holds.
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, previousHandler);
    }
    // The limit covers the whole process and all its files, which is why the tests hold this
    // object just around the writes that must fail.
    struct rlimit original { };
    void (*previousHandler)(int) = nullptr;
};

// Root reads any file whatever its mode. Without these two capabilities in
// its effective set, the calling thread is held to the mode like any user;
// they come back when this is dropped.
struct WithoutFileOverrides {
    // Reads the thread's capabilities, clears two bits in a copy and sets the copy. The thread
    // that made this object must also drop it, as the change applies to that thread alone.
    WithoutFileOverrides()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &header, saved);
        // This version of the interface splits the capability set into two words of 32 bits, hence
        // an array of two.
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // The number of a capability picks the word and the bit. CAP_DAC_OVERRIDE is 1 and
        // CAP_DAC_READ_SEARCH is 2, so both lie in word 0 and the mask clears bits 1 and 2. Only
        // the effective set is reduced: the permitted set must keep them, or they could not be
        // taken back.
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        syscall(SYS_capset, &header, reduced);
    }
    ~WithoutFileOverrides() { syscall(SYS_capset, &header, saved); }
    // The zeroed process id means the calling thread.
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
};

// Runs work on another thread and waits at most timeoutMs for it. On a
// timeout, unblock() runs so the thread can end, and the result says so.
bool finishesWithin(int timeoutMs, const std::function<void()> &work, const std::function<void()> &unblock)
{
    // The policy is spelled out because a deferred task would not start until someone waited for
    // it, and wait_for would then not report it as ready.
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready)
        return true;
    // Must come before the wait below, which has no time limit. The work uses the caller's
    // variables by reference, so this function may not return while the thread still runs.
    unblock();
    done.wait();
    return false;
}

} // namespace

// The tests work on two stores. The one in memory records the values, the writes and the keys it
// was told are unreadable, for checks of what TolkaSettings does. The JSON store works on real
// files in a temporary directory, for checks of what ends up on disk. Setters return an optional
// message that is empty when the write succeeded.
class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshStoreLoadsDefaultsAndWritesNothing()
    {
        auto store = std::make_unique<MemorySettingsStore>();
        // The settings take ownership of the store; this pointer lets the test look inside and is
        // good for as long as the settings live.
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));
        QCOMPARE(settings.aiCleanupEnabled(), true);
        QCOMPARE(settings.conciseTextEnabled(), false);
        QCOMPARE(settings.textTone(), TextTone::Standard);
        QCOMPARE(settings.autostart(), false);
        QCOMPARE(settings.dictionaryWords(), defaultWords);
        QCOMPARE(settings.hotkeyDisplayName(), QStringLiteral("fn"));
        QCOMPARE(settings.keepHistory(), false);
        // Defaults are shown but not stored.
        QVERIFY(raw->values.isEmpty());
        QVERIFY(raw->writes.isEmpty());
    }

    // Each row gives the stored JSON, the six values that must be shown and the keys reported as
    // unreadable. A key missing from the JSON gives the default and is not reported.
    void storedValues_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<bool>("ai");
        QTest::addColumn<bool>("concise");
        QTest::addColumn<TextTone>("tone");
        QTest::addColumn<bool>("launch");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QStringList>("unreadable"); // the keys the store is told of

        QTest::newRow("every key stored with its type")
            << QJsonObject{{"tolka.aiCleanupEnabled", false},
                           {"tolka.conciseTextEnabled", true},
                           {"tolka.textTone", "polite"},
                           {"tolka.launchAtLogin", true},
                           {"tolka.dictionaryWords", QJsonArray{"Qt", "QCoro"}},
                           {"tolka.hotkeyDisplayName", "F13"}}
            << false << true << TextTone::Polite << true << QStringList{"Qt", "QCoro"} << "F13" << QStringList{};
        // The text "false" does not turn cleanup off: it is no boolean, so the default, true, is
        // shown.
        QTest::newRow("booleans stored as strings fall back")
            << QJsonObject{{"tolka.aiCleanupEnabled", "false"},
                           {"tolka.conciseTextEnabled", "true"},
                           {"tolka.launchAtLogin", "yes"}}
            << true << false << TextTone::Standard << false << defaultWords << "fn"
            << QStringList{"tolka.aiCleanupEnabled", "tolka.conciseTextEnabled", "tolka.launchAtLogin"};
        // 0 and 1 are the two numbers that pass as booleans. They are not reported, so a later
        // write has nothing to keep aside. The next row shows that 2 is refused.
        QTest::newRow("booleans stored as 0 and 1 convert")
            << QJsonObject{{"tolka.aiCleanupEnabled", 0}, {"tolka.conciseTextEnabled", 1}} << false << true
            << TextTone::Standard << false << defaultWords << "fn" << QStringList{};
        QTest::newRow("a boolean stored as 2 falls back")
            << QJsonObject{{"tolka.conciseTextEnabled", 2}} << true << false << TextTone::Standard << false
            << defaultWords << "fn" << QStringList{"tolka.conciseTextEnabled"};
        // The type is right here but the value is not one of the tones; it is reported just like a
        // wrong type.
        QTest::newRow("unknown tone loads as standard")
            << QJsonObject{{"tolka.textTone", "sarcastic"}} << true << false << TextTone::Standard << false
            << defaultWords << "fn" << QStringList{"tolka.textTone"};
        QTest::newRow("tone raw values are case-sensitive")
            << QJsonObject{{"tolka.textTone", "Friendly"}} << true << false << TextTone::Standard << false
            << defaultWords << "fn" << QStringList{"tolka.textTone"};
        QTest::newRow("tone stored as a number")
            << QJsonObject{{"tolka.textTone", 2}} << true << false << TextTone::Standard << false << defaultWords
            << "fn" << QStringList{"tolka.textTone"};
        // An empty list is a valid choice and differs from a missing key, which would bring back
        // the default words.
        QTest::newRow("empty dictionary stays empty")
            << QJsonObject{{"tolka.dictionaryWords", QJsonArray{}}} << true << false << TextTone::Standard << false
            << QStringList{} << "fn" << QStringList{};
        // One bad element spoils the whole list: "Qt" is not kept on its own, so no half-read
        // dictionary is shown.
        QTest::newRow("dictionary holding a number loads the defaults")
            << QJsonObject{{"tolka.dictionaryWords", QJsonArray{"Qt", 3}}} << true << false << TextTone::Standard
            << false << defaultWords << "fn" << QStringList{"tolka.dictionaryWords"};
        QTest::newRow("dictionary stored as a string loads the defaults")
            << QJsonObject{{"tolka.dictionaryWords", "Qt"}} << true << false << TextTone::Standard << false
            << defaultWords << "fn" << QStringList{"tolka.dictionaryWords"};
        QTest::newRow("hotkey name stored as a boolean")
            << QJsonObject{{"tolka.hotkeyDisplayName", true}} << true << false << TextTone::Standard << false
            << defaultWords << "fn" << QStringList{"tolka.hotkeyDisplayName"};
    }

    void storedValues()
    {
        QFETCH(QJsonObject, stored);
        auto store = std::make_unique<MemorySettingsStore>(stored);
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));
        QTEST(settings.aiCleanupEnabled(), "ai");
        QTEST(settings.conciseTextEnabled(), "concise");
        QTEST(settings.textTone(), "tone");
        QTEST(settings.autostart(), "launch");
        QTEST(settings.dictionaryWords(), "words");
        QTEST(settings.hotkeyDisplayName(), "hotkey");
        // The list is compared in order, so the keys must be reported in the order in which the
        // rows name them.
        QTEST(raw->unreadable, "unreadable");
        // Values of the wrong type stay in place until assigned.
        QCOMPARE(raw->values, stored);
        QVERIFY(raw->writes.isEmpty());
    }

    void speechModel_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("unreadable");
        QTest::newRow("not stored: PocketSphinx") << QJsonObject{} << "pocketsphinx" << QStringList{};
        QTest::newRow("a model of the hub")
            << QJsonObject{{"tolka.speechModel", "openai/whisper-base"}} << "openai/whisper-base" << QStringList{};
        QTest::newRow("a folder, blanks around it trimmed")
            << QJsonObject{{"tolka.speechModel", " /srv/models/whisper \n"}} << "/srv/models/whisper" << QStringList{};
        // An empty string has the right type but names no model, so it is treated as unreadable
        // instead of being shown.
        QTest::newRow("empty: the default, kept for the next write")
            << QJsonObject{{"tolka.speechModel", ""}} << "pocketsphinx" << QStringList{"tolka.speechModel"};
        QTest::newRow("not a string: the default, kept for the next write")
            << QJsonObject{{"tolka.speechModel", 3}} << "pocketsphinx" << QStringList{"tolka.speechModel"};
    }

    void speechModel()
    {
        QFETCH(QJsonObject, stored);
        auto store = std::make_unique<MemorySettingsStore>(stored);
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));
        QTEST(settings.speechModel(), "model");
        QTEST(raw->unreadable, "unreadable");
        // Assigned in every row, so a valid value, a missing one and an unreadable one are all
        // replaced. The negation holds when the returned failure is empty.
        QVERIFY(!settings.setSpeechModel(QStringLiteral("openai/whisper-small")));
        QCOMPARE(raw->values.value("tolka.speechModel"), QJsonValue("openai/whisper-small"));
    }

    void everyAssignmentWritesThrough()
    {
        // The store starts with a tone that cannot be read, so the tone assignment below replaces
        // a value the settings had refused.
        auto store = std::make_unique<MemorySettingsStore>(QJsonObject{{"tolka.textTone", "sarcastic"}});
        auto *raw = store.get();
        TolkaSettings settings(std::move(store));

        settings.setAiCleanupEnabled(true); // equal to the current value
        QCOMPARE(raw->values.value("tolka.aiCleanupEnabled"), QJsonValue(true));
        settings.setTextTone(TextTone::Friendly);
        QCOMPARE(raw->values.value("tolka.textTone"), QJsonValue("friendly"));
        // Clearing the list stores an empty array. Removing the key instead would bring the
        // default words back at the next start.
        settings.setDictionaryWords({});
        QCOMPARE(raw->values.value("tolka.dictionaryWords"), QJsonValue(QJsonArray{}));
        settings.setConciseTextEnabled(true);
        // Autostart is stored under the key tolka.launchAtLogin, as the list of writes below
        // shows.
        settings.setAutostart(false);
        settings.setHotkeyDisplayName("Super_R");
        QCOMPARE(raw->values.value("tolka.hotkeyDisplayName"), QJsonValue("Super_R"));
        settings.setKeepHistory(true);
        QCOMPARE(raw->values.value("tolka.keepHistory"), QJsonValue(true));
        // One write for each assignment, in the order they were made. Two of them, cleanup and
        // autostart, assign the value already shown and are written all the same.
        QCOMPARE(raw->writes,
                 (QStringList{"tolka.aiCleanupEnabled", "tolka.textTone", "tolka.dictionaryWords",
                              "tolka.conciseTextEnabled", "tolka.launchAtLogin", "tolka.hotkeyDisplayName",
                              "tolka.keepHistory"}));
    }

    // A word is trimmed first, then dropped if it is empty or already in the list. Otherwise it
    // goes to the end.
    void addDictionaryWord_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("padded duplicate with trailing newline") << defaultWords << "  Kubernetes \n" << defaultWords;
        // Duplicates are told apart by case, so the list may hold both spellings.
        QTest::newRow("same word in lower case is new")
            << defaultWords << "kubernetes" << defaultWords + QStringList{"kubernetes"};
        QTest::newRow("spaces only") << defaultWords << "    " << defaultWords;
        QTest::newRow("newlines and tabs only") << defaultWords << "\t\n\r\n" << defaultWords;
        // An em space and a paragraph separator count as blanks too, not just the ASCII ones.
        QTest::newRow("trimmed before adding") << QStringList{} << "\u2003 QCoro\u2029" << QStringList{"QCoro"};
        // The same word spelled with one code point and with a letter plus a combining accent. The
        // strings differ in length but count as equal, and the spelling already in the list stays.
        QTest::newRow("canonically equivalent duplicate")
            << QStringList{QString::fromUtf8("Caf\u00e9")} << QString::fromUtf8("Cafe\u0301")
            << QStringList{QString::fromUtf8("Caf\u00e9")};
    }

    void addDictionaryWord()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, word);
        // The list is stored from the start, even when empty, so the default words do not come in.
        auto store = std::make_unique<MemorySettingsStore>(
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
        // The folder is made by hand here because the test writes the file itself before any store
        // exists.
        const QString path = dir.filePath("tolka/settings.json");
        QVERIFY(QDir().mkpath(dir.filePath("tolka")));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Holds a tone the settings know and a key of another program with a nested value,
            // which the settings have no use for.
            file.write("{\"tolka.textTone\": \"professional\", \"other.tool\": {\"kept\": [1, 2]}}");
        }
        {
            TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
            QCOMPARE(settings.textTone(), TextTone::Professional);
            // Changes one key, but the whole file is written anew, so whatever the store had not
            // kept would be lost here.
            settings.setConciseTextEnabled(true);
        }
        const QJsonObject stored = readJson(path);
        QCOMPARE(stored.value("other.tool").toObject().value("kept"), QJsonValue(QJsonArray{1, 2}));
        QCOMPARE(stored.value("tolka.conciseTextEnabled"), QJsonValue(true));
        struct stat status { };
        QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
        // After a write by the store, only the owner may read or write the file.
        QCOMPARE(status.st_mode & 0777, 0600u);

        // A second instance reads from the disk, so this checks what was stored rather than what
        // the first one had in memory.
        TolkaSettings reloaded(std::make_unique<JsonSettingsFile>(path));
        QCOMPARE(reloaded.conciseTextEnabled(), true);
        QCOMPARE(reloaded.textTone(), TextTone::Professional);
    }

    // The file starts with hotkey "fn" and tone "polite". The two counts tell how often each
    // signal must come, and keptAside tells whether the next write must leave a copy ending in
    // .bad.
    void reloadAnnouncesWhatAnEditChanged_data()
    {
        QTest::addColumn<QByteArray>("edited");
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<TextTone>("tone");
        QTest::addColumn<int>("hotkeyChanges");
        QTest::addColumn<int>("toneChanges");
        QTest::addColumn<bool>("keptAside");
        QTest::newRow("hotkey edited") << QByteArray(
            "{\"tolka.hotkeyDisplayName\": \"Control_R\", \"tolka.textTone\": \"polite\"}")
                                       << "Control_R" << TextTone::Polite << 1 << 0 << false;
        QTest::newRow("hotkey and tone edited")
            << QByteArray("{\"tolka.hotkeyDisplayName\": \"F13\", \"tolka.textTone\": \"friendly\"}") << "F13"
            << TextTone::Friendly << 1 << 1 << false;
        QTest::newRow("written again unchanged: nothing announced")
            << QByteArray("{\"tolka.hotkeyDisplayName\": \"fn\", \"tolka.textTone\": \"polite\"}") << "fn"
            << TextTone::Polite << 0 << 0 << false;
        // The hotkey stays as it was, while the tone goes from polite to standard, so the tone
        // alone is announced.
        QTest::newRow("key removed: back to its default")
            << QByteArray("{\"tolka.hotkeyDisplayName\": \"fn\"}") << "fn" << TextTone::Standard << 0 << 1 << false;
        // Text that cannot be parsed is no set of removed keys: the values in memory stay, where
        // the row above goes back to a default.
        QTest::newRow("saved half-way: every value kept, the file kept aside at the next write")
            << QByteArray("{\"tolka.hotkeyDisplayName\": \"Contr") << "fn" << TextTone::Polite << 0 << 0 << true;
        QTest::newRow("not an object: every value kept")
            << QByteArray("[1, 2]") << "fn" << TextTone::Polite << 0 << 0 << true;
    }

    void reloadAnnouncesWhatAnEditChanged()
    {
        QFETCH(QByteArray, edited);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, "{\"tolka.hotkeyDisplayName\": \"fn\", \"tolka.textTone\": \"polite\"}");
        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        // The spies are attached after loading, so they count only what reload() announces.
        QSignalSpy hotkeyChanges(&settings, &TolkaSettings::hotkeyDisplayNameChanged);
        QSignalSpy toneChanges(&settings, &TolkaSettings::textToneChanged);

        writeFile(path, edited);
        settings.reload();
        QTEST(settings.hotkeyDisplayName(), "hotkey");
        QTEST(settings.textTone(), "tone");
        QTEST(int(hotkeyChanges.count()), "hotkeyChanges");
        QTEST(int(toneChanges.count()), "toneChanges");
        // Reading must not write: even a broken edit is still there byte for byte, for its author
        // to finish.
        QCOMPARE(readAll(path), edited);

        // The next write keeps a broken edit, and writes every value shown.
        QVERIFY(!settings.setConciseTextEnabled(true));
        QTEST(QFile::exists(path + ".bad"), "keptAside");
        QCOMPARE(readJson(path).value("tolka.conciseTextEnabled"), QJsonValue(true));
        // If the key is not in the file it reads as "fn" here, which stands for the default.
        QTEST(readJson(path).value("tolka.hotkeyDisplayName").toString("fn"), "hotkey");
    }

    // A file that is gone counts as no news. That differs from a file that is there but lacks a
    // key, which sends the value back to its default.
    void reloadOfARemovedFileKeepsEveryValue()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, "{\"tolka.hotkeyDisplayName\": \"Super_R\"}");
        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        // Listens to the general signal, so an announcement about any setting would be caught.
        QSignalSpy changes(&settings, &TolkaSettings::changed);
        QVERIFY(QFile::remove(path));
        settings.reload();
        QCOMPARE(settings.hotkeyDisplayName(), QStringLiteral("Super_R"));
        QCOMPARE(changes.count(), 0);
    }

    void watchTellsOfEveryKindOfEdit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("written in place") << "in place";
        QTest::newRow("replaced by a rename, as editors save") << "rename";
        QTest::newRow("created where there was none") << "create";
        QTest::newRow("our own atomic write") << "store";
    }

    void watchTellsOfEveryKindOfEdit()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("tolka/settings.json");
        // For "create" neither the file nor its folder is there when the watch starts.
        if (kind != QLatin1String("create")) {
            QVERIFY(QDir().mkpath(dir.filePath("tolka")));
            writeFile(path, "{}");
        }
        int told = 0;
        // Counts calls rather than setting a flag, so that one edit told twice is noticed.
        FileChangeWatch watch(path, [&told] { ++told; });
        // Makes one edit in the way the row names. Failed checks inside it leave only this lambda;
        // the wait below would then time out.
        auto edit = [&](const QByteArray &contents) {
            if (kind == QLatin1String("rename")) {
                writeFile(path + ".new", contents);
                // The rename puts another inode under the same name in one step, so a watch on the
                // old file alone would go blind after it.
                QVERIFY(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData())
                        == 0);
            } else if (kind == QLatin1String("store")) {
                JsonSettingsFile store(path);
                // The text becomes the value of the hotkey name, so the two rounds store different
                // values.
                QVERIFY(!store.set(QStringLiteral("tolka.hotkeyDisplayName"), QString::fromUtf8(contents)));
            } else {
                writeFile(path, contents);
            }
        };
        // A second edit is seen too: the watch follows the file's new inode.
        for (int round = 1; round <= 2; ++round) {
            edit(round == 1 ? "{\"a\": 1}" : "{\"a\": 2}");
            // Keeps the event loop running while it waits, for up to five seconds, and goes on as
            // soon as the call has come.
            QVERIFY2(QTest::qWaitFor([&] { return told >= round; }, 5000), qPrintable(QString::number(round)));
            // One edit, told once after the burst.
            QTest::qWait(FileChangeWatch::quietMs * 2);
            // Checked after twice the quiet time, so a late second call for the same edit would
            // already have arrived.
            QCOMPARE(told, round);
        }
    }

    void missingFileAndDirectoryAreCreatedOnFirstWrite()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("nested/tolka/settings.json");
        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        // Building the settings creates no file; it appears with the first write.
        QVERIFY(!QFile::exists(path));
        settings.addDictionaryWord("Qt");
        // The new word is the last, after the defaults: the stored list is the whole list as
        // shown, not just the addition.
        QCOMPARE(readJson(path).value("tolka.dictionaryWords").toArray().last(), QJsonValue("Qt"));
    }

    void malformedFileIsKeptAsBad_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("truncated JSON") << QByteArray("{\"tolka.textTone\": \"pol");
        QTest::newRow("an array, not an object") << QByteArray("[\"tolka.textTone\"]");
        // The length is given because the data begins with a zero byte, where the constructor
        // would otherwise stop. 12 is the 11 bytes of the literal and its closing zero.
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
        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        // Nothing in the file can be used, so the default is shown.
        QCOMPARE(settings.textTone(), TextTone::Standard);
        QVERIFY2(!QFile::exists(path + ".bad"), "loading must write nothing");
        QCOMPARE(readAll(path), contents);

        // The copy holds what the file did, dictionary words among them: it
        // is the user's alone, also under the usual umask.
        const mode_t previousMask = ::umask(022);
        // The first write is what moves the broken file aside. It runs under umask 022, which
        // would leave a newly made file readable by others unless the store asks for a stricter
        // mode.
        settings.setTextTone(TextTone::Polite);
        ::umask(previousMask);
        QCOMPARE(readAll(path + ".bad"), contents);
        QCOMPARE(tolka::test::fileMode(path + ".bad"), 0600u);
        // The tone just assigned stands in a fresh, valid file that has taken the old one's place.
        QCOMPARE(readJson(path).value("tolka.textTone"), QJsonValue("polite"));

        // Later writes leave the kept copy alone.
        settings.setTextTone(TextTone::Friendly);
        // The file was valid at the second write, so there was nothing more to keep aside, and the
        // first copy still holds the original bytes.
        QCOMPARE(readAll(path + ".bad"), contents);
    }

    // With .bad already taken, the next copy goes to .bad.2, so the older one, perhaps all that is
    // left of someone's settings, survives.
    void anEarlierBadCopyIsNotOverwritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        // Both files hold text that is not JSON: one as the copy from an earlier time, one as the
        // settings to be moved aside now.
        for (const auto &[file, text] :
             {std::pair{path + ".bad", QByteArray("first")}, std::pair{path, QByteArray("second")}}) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text);
        }
        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        settings.setAutostart(true);
        QCOMPARE(readAll(path + ".bad"), QByteArray("first"));
        QCOMPARE(readAll(path + ".bad.2"), QByteArray("second"));
    }

    void fullDiskLeavesTheFileIntact()
    {
        // A file-size limit makes every write past it fail as on a full disk.
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            // The first store writes a good file and is gone before the limit comes into force.
            JsonSettingsFile store(path);
            store.set("tolka.launchAtLogin", true);
        }
        const QByteArray before = readAll(path);
        // Loaded before the limit, so the only thing that can fail below is the write.
        JsonSettingsFile store(path);

        struct rlimit original { };
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = original;
        // The file to be written is longer than 16 bytes, so the write is cut off part of the way.
        limited.rlim_cur = 16;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const WriteFailure failure =
            store.set("tolka.dictionaryWords", QJsonArray{"a word long enough to pass the limit"});
        // Restored before any check is made: a failing check returns from the test at once and
        // would leave the limit on for all the tests after it.
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(failure.has_value());
        // The message must name the file, so that a user can tell which one could not be written.
        QVERIFY2(failure->contains(path), qPrintable(*failure));
        QCOMPARE(readAll(path), before);
        // The half-written temporary file must be gone as well, not just the settings file
        // unharmed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.json"});
        // The store serves what the file holds: the old value, not the lost one.
        QCOMPARE(store.object("tolka.launchAtLogin"), std::optional<QJsonValue>(true));
        // An empty optional means the key is not there, as before the failed write.
        QCOMPARE(store.object("tolka.dictionaryWords"), std::nullopt);
    }

    void failedWriteKeepsTheStoredValue_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("full disk") << "full disk";
        QTest::newRow("config dir is a regular file") << "config dir is a file";
    }

    void failedWriteKeepsTheStoredValue()
    {
        QFETCH(QString, situation);
        QTemporaryDir dir;
        QString path = dir.filePath("tolka/settings.json");
        QVERIFY(QDir().mkpath(dir.filePath("tolka")));
        writeFile(path, "{\"tolka.launchAtLogin\": false, \"tolka.dictionaryWords\": [\"Qt\"]}");
        // The parent of the new path is a regular file, so no folder can be made there and every
        // write fails, for root too.
        if (situation == "config dir is a file") {
            writeFile(dir.filePath("blocker"), "not a folder");
            path = dir.filePath("blocker/settings.json");
        }
        // With the blocked path nothing can be read, so this is empty, and the comparison at the
        // end only shows that still nothing is there.
        const QByteArray before = readAll(path);

        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        QSignalSpy announced(&settings, &TolkaSettings::aiCleanupEnabledChanged);
        WriteFailure failure;
        WriteFailure addFailure;
        {
            // The optional lets one block serve both rows, and the braces lift the limit before
            // the checks and before the later write that must succeed.
            std::optional<FileSizeLimit> limit;
            if (situation == "full disk")
                limit.emplace();
            failure = settings.setAiCleanupEnabled(false);
            // A second failure through another setter, which has to work out a new list first and
            // must then drop it again.
            addFailure = settings.addDictionaryWord("QCoro");
        }
        QVERIFY(failure.has_value());
        QVERIFY(!failure->isEmpty());
        QVERIFY(addFailure.has_value());
        // The value shown is the one stored, announced again so views re-read it.
        QCOMPARE(settings.aiCleanupEnabled(), true);
        QCOMPARE(announced.count(), 2);
        // On the full disk the list from the file was loaded. In the other row nothing could be
        // loaded, so the default words are shown.
        QCOMPARE(settings.dictionaryWords(), (situation == "full disk" ? QStringList{"Qt"} : defaultWords));
        QCOMPARE(readAll(path), before);

        // Once the disk takes writes again, the next change lands.
        if (situation == "full disk") {
            QCOMPARE(settings.setAiCleanupEnabled(false), std::nullopt);
            QCOMPARE(readJson(path).value("tolka.aiCleanupEnabled"), QJsonValue(false));
            // The word refused earlier is not slipped in with this later write: the list is still
            // the one the file held.
            QCOMPARE(readJson(path).value("tolka.dictionaryWords"), QJsonValue(QJsonArray{"Qt"}));
        }
    }

    void failedWriteInMemoryRevertsAndReports()
    {
        auto store = std::make_unique<MemorySettingsStore>(QJsonObject{{"tolka.textTone", "polite"}});
        auto *raw = store.get();
        // From now on the fake store refuses every write with this message. Loading is not
        // affected, so the tone starts as polite.
        raw->failure = QStringLiteral("No space left on device");
        TolkaSettings settings(std::move(store));
        QSignalSpy changed(&settings, &TolkaSettings::changed);
        // The store's message reaches the caller unchanged.
        QCOMPARE(settings.setTextTone(TextTone::Friendly), std::optional<QString>("No space left on device"));
        QCOMPARE(settings.textTone(), TextTone::Polite);
        // The general signal comes twice for one refused assignment, so a view that showed the new
        // tone gets to see the old one again.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(raw->values.value("tolka.textTone"), QJsonValue("polite"));
    }

    // Both rows also hold a readable tone, so the test can write another key first and leave the
    // unreadable one alone.
    void wrongTypedValueIsKeptBeforeAWriteReplacesIt_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("shown"); // what the dictionary shows at load, joined by ","
        QTest::newRow("dictionary holding a number")
            << QByteArray("{\"tolka.dictionaryWords\": [\"Foo\", 1, \"Bar\"], \"tolka.textTone\": \"polite\"}")
            << defaultWords.join(",");
        QTest::newRow("dictionary stored as a string")
            << QByteArray("{\"tolka.dictionaryWords\": \"Foo Bar\", \"tolka.textTone\": \"polite\"}")
            << defaultWords.join(",");
    }

    void wrongTypedValueIsKeptBeforeAWriteReplacesIt()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, contents);
        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        QCOMPARE(settings.dictionaryWords().join(","), shown);

        // A write of another key keeps the unreadable value as it is.
        QCOMPARE(settings.setTextTone(TextTone::Friendly), std::nullopt);
        // Nothing has been lost yet, so there is no reason for a copy.
        QVERIFY(!QFile::exists(path + ".bad"));
        // Parsed from the bytes of the row, not taken from the settings, which show the default
        // words instead.
        const QJsonValue original = QJsonDocument::fromJson(contents).object().value("tolka.dictionaryWords");
        QCOMPARE(readJson(path).value("tolka.dictionaryWords"), original);

        // Replacing it keeps the file as it was first.
        QCOMPARE(settings.addDictionaryWord("Quux"), std::nullopt);
        // Now the odd value is about to go, so the file is kept first. Its other keys play no part
        // here; the dictionary in the copy must be the original one.
        QCOMPARE(readJson(path + ".bad").value("tolka.dictionaryWords"), original);
        // The new list builds on what was shown, the defaults, so neither "Foo" nor any other part
        // of the unreadable value gets in.
        QCOMPARE(readJson(path).value("tolka.dictionaryWords"),
                 QJsonValue(QJsonArray::fromStringList(defaultWords + QStringList{"Quux"})));

        // Only once.
        QCOMPARE(settings.addDictionaryWord("Quuux"), std::nullopt);
        // The value in the file is a proper list by now, so this second replacement loses nothing
        // and makes no second copy.
        QVERIFY(!QFile::exists(path + ".bad.2"));
    }

    // Not a regular file, or not readable: defaults, and kept aside unopened.
    void nonRegularFileIsRefusedWithoutBlocking_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a directory") << "directory";
        QTest::newRow("a file that can be written but not read") << "unreadable";
        QTest::newRow("a link to /dev/zero") << "devzero link";
        QTest::newRow("a link to itself") << "link loop";
        QTest::newRow("over 16 MiB, readable by all") << "oversized";
    }

    void nonRegularFileIsRefusedWithoutBlocking()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        // The system calls below need the path as encoded bytes rather than as a QString.
        const QByteArray native = QFile::encodeName(path);
        const QByteArray unreadable("{\"tolka.textTone\": \"friendly\"}");
        if (kind == "fifo") {
            // Opening a FIFO to read waits until someone opens it to write. A loader that just
            // opened the path would hang here, which is why loading runs under a time limit.
            QCOMPARE(mkfifo(native.constData(), 0600), 0);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "devzero link") {
            QVERIFY(tolka::test::makeOddFile(path, tolka::test::OddFile::LinkToDevZero));
        } else if (kind == "link loop") {
            QVERIFY(tolka::test::makeOddFile(path, tolka::test::OddFile::LinkLoop));
        } else if (kind == "oversized") {
            QVERIFY(tolka::test::makeOddFile(path, tolka::test::OddFile::Oversized));
            // Made readable by all on purpose, so that the mode 0600 expected of the copy below
            // shows that access was really narrowed.
            QCOMPARE(chmod(native.constData(), 0644), 0);
        } else {
            writeFile(path, unreadable);
            // Mode 0200 allows the owner to write but not to read.
            QCOMPARE(chmod(native.constData(), 0200), 0);
        }

        // Declared outside the lambda, so the settings outlive the thread that loads them.
        std::unique_ptr<TolkaSettings> settings;
        QThread *const testThread = QThread::currentThread();
        // Loading runs on a thread of its own, so a hang becomes a failed check after five seconds
        // instead of a test that does not end.
        const bool loaded = finishesWithin(
            5000,
            [&] {
                // Made inside the work because capabilities belong to a thread. It ends with the
                // lambda, on the same thread, and the test's own thread keeps its full rights.
                std::optional<WithoutFileOverrides> heldToModes;
                if (kind == "unreadable")
                    heldToModes.emplace();
                settings = std::make_unique<TolkaSettings>(std::make_unique<JsonSettingsFile>(path));
                // Loaded on the watchdog's thread, used on this one, as the
                // app's settings live on its GUI thread.
                settings->moveToThread(testThread);
            },
            [&] {
                // Give the blocked reader a writer, so it can end.
                const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
                // The open does not wait: on a FIFO nobody is reading it fails at once, and then
                // there is nothing to close. Otherwise closing it gives the reader its end of
                // file.
                if (fd >= 0)
                    ::close(fd);
            });
        QVERIFY2(loaded, "loading blocked on the settings file");
        QCOMPARE(settings->textTone(), TextTone::Standard);
        // The valid JSON in the unreadable file must not show either: its tone is friendly, and
        // the default is expected in every row.
        QCOMPARE(settings->dictionaryWords(), defaultWords);

        // The first write moves it aside, unopened, and takes its place.
        QCOMPARE(settings->setTextTone(TextTone::Polite), std::nullopt);
        struct stat status { };
        // lstat looks at the entry itself, so a link that was moved aside is seen as a link.
        // Following it would fail for the loop and reach the device for the other.
        QCOMPARE(lstat(QFile::encodeName(path + ".bad").constData(), &status), 0);
        if (kind == "fifo")
            QVERIFY(S_ISFIFO(status.st_mode));
        else if (kind == "directory")
            QVERIFY(S_ISDIR(status.st_mode));
        else if (kind == "devzero link" || kind == "link loop")
            QVERIFY(S_ISLNK(status.st_mode));
        else if (kind == "oversized")
            QCOMPARE(status.st_mode & 0777, 0600u);
        else
            QCOMPARE(readAll(path + ".bad"), unreadable);
        // Whatever stood there before, the path now holds a regular file with the new value.
        QCOMPARE(readJson(path).value("tolka.textTone"), QJsonValue("polite"));
    }

    void staleTemporaryFilesOfAKilledWriterAreRemoved()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        // Names that come close but must stay: copies kept aside, an ending of seven characters
        // where the stale ones have six, and a six-character ending on another file's name.
        const QStringList kept{"settings.json.bad", "settings.json.bad.2", "settings.json.backup7",
                               "other.json.AbC123"};
        for (const QString &name : kept + QStringList{"settings.json.AbC123", "settings.json.zz9ZZ9"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Opening the store is enough to clean up; no write is needed.
        JsonSettingsFile store(path);
        QStringList expected = kept;
        // The directory is listed by name, so the expected names are sorted to match.
        expected.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
    }

    // The path is worked out anew at each call, so a change of the variable shows at once.
    void standardPathFollowsXdgConfigHome()
    {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        QCOMPARE(JsonSettingsFile::standardPath(), dir.path() + "/tolka/settings.json");
        // The XDG rules say that a relative path in this variable is to be ignored, so the default
        // folder under the home directory is used.
        qputenv("XDG_CONFIG_HOME", "relative/ignored");
        QCOMPARE(JsonSettingsFile::standardPath(), QDir::homePath() + "/.config/tolka/settings.json");
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
