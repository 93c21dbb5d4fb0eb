// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The settings window's rules: the General tab's switches, picker,
// availability warning and launch-at-login switch; the Dictionary tab's
// field, "Add" and deletion; a setting that cannot be saved; the Privacy
// tab's rows and refresh.

#include "CoordinatorFakes.h"
#include "FakeAutostart.h"

#include "platform/xdg/Autostart.h"
#include "settings/AutostartService.h"
#include "ui/SettingsRules.h"
#include "ui/SettingsViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTest>

using namespace tolka;
using namespace tolka::test;

namespace {

// The settings log's lines at error level.
QStringList *capturedErrors = nullptr;
// The handler in place before an ErrorLog. Messages that are not captured go on to it, so they are
// still reported.
QtMessageHandler previousHandler = nullptr;

// Qt takes a plain function here, with no object to go with it, which is why the list and the
// former handler are globals. A captured line is not passed on; everything else is, including
// lower levels of the same category.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capturedErrors && type == QtCriticalMsg && qstrcmp(context.category, "tolka.settings") == 0)
        capturedErrors->append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

// Captures error lines for as long as it is in scope. Only one may exist at a time, since both
// globals belong to it: a second one would save captureHandler as its own previous handler, and
// the call would never end.
struct ErrorLog {
    ErrorLog()
    {
        // Set before the handler goes in, so the first message already finds its list.
        capturedErrors = &lines;
        previousHandler = qInstallMessageHandler(captureHandler);
    }
    ~ErrorLog()
    {
        // The old handler goes back first; after that no message can reach the list, which is
        // destroyed with this object.
        qInstallMessageHandler(previousHandler);
        capturedErrors = nullptr;
    }
    // Holds the bare message texts, without the category or any other prefix, so tests can compare
    // whole lines.
    QStringList lines;
};

// The settings window's view model over an in-memory store, fake
// permissions and a fake login item; nothing of the coordinator.
struct SettingsFixture {
    // realLoginItems replaces the fake when a test wants the real autostart file. It is not owned
    // and must outlive the fixture.
    explicit SettingsFixture(AutostartService *realLoginItems = nullptr)
    {
        auto owned = std::make_unique<MemorySettingsStore>();
        // The settings take ownership on the next line. This plain pointer stays valid as long as
        // they live and lets a test make writes fail or look at what was written.
        store = owned.get();
        settings = std::make_unique<TolkaSettings>(std::move(owned));
        readinessManager = std::make_unique<ReadinessManager>(permissions);
        // Both callbacks hold this, so a fixture must stay where it was built. The message is read
        // anew at each call, so a test can change modelMessage at any time.
        availability.availabilityMessage = [this] { return modelMessage; };
        availability.probeNow = [this]() -> QCoro::Task<> {
            // Counts probes started, not finished: the count rises before the gate, while the
            // message changes only after it. Closing the gate lets a test look at the time
            // between.
            ++probes;
            co_await probeGate.pass();
            modelMessage = messageAfterProbe;
        };
        model = std::make_unique<SettingsViewModel>(*settings, *readinessManager, availability,
                                                    realLoginItems ? *realLoginItems : autostart);
    }

    MemorySettingsStore *store = nullptr;
    std::unique_ptr<TolkaSettings> settings;
    // Shared with the readiness manager, so what a test changes here is what the next refresh
    // finds.
    std::shared_ptr<FakeReadinessBackend> permissions = std::make_shared<FakeReadinessBackend>();
    std::unique_ptr<ReadinessManager> readinessManager;
    FakeAutostart autostart;
    CleanupAvailability availability;
    // What the model is told now. messageAfterProbe is what a finished probe puts in its place,
    // and an empty value means there is nothing to warn about.
    std::optional<QString> modelMessage;
    std::optional<QString> messageAfterProbe;
    Gate probeGate;
    int probes = 0;
    // Declared last and so destroyed first, before the settings, manager and login item it was
    // built on.
    std::unique_ptr<SettingsViewModel> model;
};

} // namespace

// Tests that need a view model build their own SettingsFixture, so no state carries over from one
// row to the next. The exception is the autostart file behind XdgAutostartEntry: the tests that
// use it share one path and remove the file before they begin.
class SettingsTabsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls init() before each test function and again before each data row.
    void init() { qputenv("TOLKA_LOG_PRIVATE", "1"); }

    // General tab.

    void toneLabelsInPickerOrder()
    {
        SettingsFixture f;
        QCOMPARE(f.model->general()->toneLabels(), (QStringList{"Standard", "Professional", "Friendly", "Polite"}));
        // The index counts positions in toneLabels() from 0, so 2 is "Friendly". Changing the
        // order of the labels alone would make the picker store the wrong tone.
        f.model->general()->setToneIndex(2);
        QCOMPARE(f.settings->textTone(), TextTone::Friendly);
        QCOMPARE(f.model->general()->toneIndex(), 2);
    }

    void rewriteOptionsAreDimmedAndKeepTheirValuesWithoutAiCleanup()
    {
        SettingsFixture f;
        GeneralSettingsTabModel &general = *f.model->general();
        // Both options get values other than their defaults while cleanup is still on; otherwise
        // the checks below could not tell a kept value from a reset one.
        general.setConciseTextEnabled(true);
        general.setToneIndex(1);
        general.setAiCleanupEnabled(false);
        // Read by name through the meta-object, as a view's binding would. A wrong name would also
        // give false here, but the check for true further down would then fail.
        QVERIFY(!general.property("rewriteOptionsEnabled").toBool());

        // With cleanup off these two calls must change nothing: concise stays on although false is
        // asked for, and the tone stays at 1, Professional, although 3 is.
        general.setConciseTextEnabled(false);
        general.setToneIndex(3);
        QVERIFY(f.settings->conciseTextEnabled());
        QCOMPARE(f.settings->textTone(), TextTone::Professional);

        general.setAiCleanupEnabled(true);
        QVERIFY(general.property("rewriteOptionsEnabled").toBool());
        QVERIFY(general.conciseTextEnabled());
        QCOMPARE(general.toneIndex(), 1);
    }

    void availabilityWarningShowsTheMessageVerbatim()
    {
        SettingsFixture f;
        QVERIFY(!f.model->general()->showsAvailabilityWarning());

        const QString message = QStringLiteral("The local language model server is not running.");
        f.messageAfterProbe = message;
        // Holds the probe halfway, so the test can see that opening the window starts it at once
        // but shows no warning before its result is in.
        f.probeGate.close();
        f.model->setWindowShown(true);
        QCOMPARE(f.probes, 1);
        QVERIFY(!f.model->general()->showsAvailabilityWarning());
        // Resumes the probe, and the new message must be in the model straight away: no event loop
        // runs between this line and the check.
        f.probeGate.open();
        QVERIFY(f.model->general()->showsAvailabilityWarning());
        QCOMPARE(f.model->general()->availabilityMessage(), message);

        // Shown whatever the switch's position.
        f.model->general()->setAiCleanupEnabled(false);
        QCOMPARE(f.model->general()->availabilityMessage(), message);

        // Re-read on every change the tab would redraw for.
        f.modelMessage.reset();
        // Changing modelMessage tells the model nothing by itself. This change of a setting is
        // what makes it ask again.
        f.settings->setAiCleanupEnabled(true);
        QVERIFY(!f.model->general()->showsAvailabilityWarning());
    }

    void probeRunsEachTimeTheWindowOpens()
    {
        SettingsFixture f;
        f.model->setWindowShown(true);
        f.model->setCurrentTab(SettingsViewModel::PrivacyTab);
        f.model->setWindowShown(false);
        f.model->setWindowShown(true);
        // Two openings give two probes. Neither switching the tab nor closing the window in
        // between may start one.
        QCOMPARE(f.probes, 2);
    }

    void probeFinishingAfterTheWindowIsGoneIsHarmless()
    {
        auto f = std::make_unique<SettingsFixture>();
        f->probeGate.close();
        f->model->setWindowShown(true);
        Gate &gate = f->probeGate;
        // Drops only the model. The rest of the fixture must stay, since the waiting probe still
        // uses the gate and writes modelMessage when it goes on.
        f->model.reset();
        // The probe finishes with no model left to tell; reaching the next line without a crash is
        // the main point of the test.
        gate.open();
        QCOMPARE(f->probes, 1);
    }

    void autostart_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("registered");
        // The calls expected on the login item, in order. An empty list means that it is already
        // as wanted and must be left alone.
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("on, not registered: registers") << true << false << QStringList{"register"};
        QTest::newRow("on, already registered: no call") << true << true << QStringList{};
        QTest::newRow("off, registered: unregisters") << false << true << QStringList{"unregister"};
        QTest::newRow("off, not registered: no call") << false << false << QStringList{};
    }

    void autostart()
    {
        QFETCH(bool, wanted);
        QFETCH(bool, registered);
        FakeAutostart items;
        items.enabled = registered;
        ErrorLog log;
        updateAutostart(wanted, items);
        QTEST(items.calls, "calls");
        // Holds for all four rows: whether or not a call was needed, the login item ends up as
        // wanted.
        QCOMPARE(items.enabled, wanted);
        QVERIFY(log.lines.isEmpty());
    }

    void failedRegistrationIsLoggedShownAndTheSwitchShowsOff()
    {
        SettingsFixture f;
        f.autostart.failure = QStringLiteral("Permission denied");
        f.model->setWindowShown(true);
        // Created only now, so the list holds what the switch logs and nothing from opening the
        // window.
        ErrorLog log;
        f.model->general()->setAutostart(true);
        // Exactly one call: a failed registration is not tried again on its own.
        QCOMPARE(f.autostart.calls, QStringList{"register"});
        QCOMPARE(log.lines, QStringList{"Failed to update launch-at-login: Permission denied"});
        // The switch shows whether Tolka really starts at login.
        QVERIFY(!f.model->general()->autostart());
        QCOMPARE(f.model->general()->startupError(), QStringLiteral("Could not save the setting: Permission denied"));

        // The same request now succeeds. It must turn the switch on and also take the old error
        // line away.
        f.autostart.failure.reset();
        f.model->general()->setAutostart(true);
        QVERIFY(f.model->general()->autostart());
        QCOMPARE(f.model->general()->startupError(), QString());
    }

    void autostartSwitchShowsTheEntry_data()
    {
        QTest::addColumn<QByteArray>("entry"); // empty: no file
        QTest::addColumn<bool>("storedFlag"); // the old tolka.launchAtLogin key
        QTest::addColumn<QString>("meanwhile"); // behind Tolka's back, while the window is closed
        QTest::addColumn<bool>("onAtFirst");
        QTest::addColumn<bool>("onAfter");

        const QByteArray plain("[Desktop Entry]\nType=Application\nExec=/usr/bin/tolka\n");
        // In the desktop entry format, Hidden=true means that the entry counts as deleted. The
        // file being there is therefore not enough for the switch to show on.
        const QByteArray hidden("[Desktop Entry]\nType=Application\nExec=/usr/bin/tolka\nHidden=true\n");
        QTest::newRow("entry present") << plain << false << "" << true << true;
        // The stored flag says on, but only the entry decides. The row for another tool's entry
        // below is the reverse: the flag is off and the switch goes on.
        QTest::newRow("flag stored on, no entry: off") << QByteArray() << true << "" << false << false;
        QTest::newRow("entry hidden by the desktop: off") << hidden << true << "" << false << false;
        QTest::newRow("entry removed behind Tolka's back: off") << plain << true << "remove" << true << false;
        QTest::newRow("entry hidden while the window was closed: off") << plain << true << "hide" << true << false;
        QTest::newRow("entry written by another tool: on") << QByteArray() << false << "write" << false << true;
    }

    void autostartSwitchShowsTheEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, storedFlag);
        QFETCH(QString, meanwhile);
        const QString path = XdgAutostartEntry::entryPath();
        // A failed check returns early and skips the removal at the end, so a row cannot count on
        // the one before it having cleaned up.
        QFile::remove(path);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Creates or replaces the whole file. Truncating matters for "hide", which writes over an
        // entry that is already there.
        auto write = [&](const QByteArray &text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        // Empty stands for no file at all, not for an empty file.
        if (!entry.isEmpty())
            write(entry);

        // Declared before the fixture, so it outlives the model that uses it.
        XdgAutostartEntry autostart(QStringLiteral("/usr/bin/tolka"));
        SettingsFixture f(&autostart);
        // Stored only to show that it has no say: the expected values follow the file even where
        // the flag disagrees.
        f.settings->setAutostart(storedFlag);
        f.model->setWindowShown(true);
        QTEST(f.model->general()->autostart(), "onAtFirst");

        // The file changes while the window is closed, and no signal tells the model. Only opening
        // the window again can make it read the entry anew.
        f.model->setWindowShown(false);
        if (meanwhile == "remove")
            QVERIFY(QFile::remove(path));
        else if (meanwhile == "hide")
            write(entry + "Hidden=true\n");
        else if (meanwhile == "write")
            write("[Desktop Entry]\nExec=/usr/bin/tolka\n");
        f.model->setWindowShown(true);
        QTEST(f.model->general()->autostart(), "onAfter");
        QFile::remove(path);
    }

    void flippingTheSwitchSetsTheEntry()
    {
        const QString path = XdgAutostartEntry::entryPath();
        QFile::remove(path);
        // Uses the real entry class, so the checks below see the file itself and not just the
        // calls a fake would record.
        XdgAutostartEntry autostart(QStringLiteral("/usr/bin/tolka"));
        SettingsFixture f(&autostart);
        f.model->setWindowShown(true);
        QVERIFY(!f.model->general()->autostart());

        f.model->general()->setAutostart(true);
        QVERIFY(autostart.isEnabled());
        QVERIFY(f.model->general()->autostart());

        f.model->general()->setAutostart(false);
        // Switching off removes the file; it does not leave one marked as hidden.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!f.model->general()->autostart());
        // The old key is not a second source of truth: nothing writes it.
        QVERIFY(!f.store->writes.contains("tolka.launchAtLogin"));
    }

    void openingTheWindowTouchesNoLoginItem()
    {
        SettingsFixture f;
        f.autostart.enabled = true;
        // The stored flag and the login item disagree on purpose. Bringing them into line when the
        // window opens would need a call, and the empty list below shows that none was made.
        f.settings->setAutostart(false);
        f.model->setWindowShown(true);
        f.model->setCurrentTab(SettingsViewModel::PrivacyTab);
        f.model->setCurrentTab(SettingsViewModel::GeneralTab);
        QVERIFY(f.model->general()->autostart());
        QVERIFY(f.autostart.calls.isEmpty());

        // Flipping it to what the login item already is makes no call.
        f.model->general()->setAutostart(true);
        QVERIFY(f.autostart.calls.isEmpty());
        // This time the wanted state differs from the login item's, so one call is made.
        f.model->general()->setAutostart(false);
        QCOMPARE(f.autostart.calls, QStringList{"unregister"});
    }

    void unsavedSettingShowsWhyWhereItWasChanged_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("AI cleanup switch") << "ai";
        QTest::newRow("concise switch") << "concise";
        QTest::newRow("tone picker") << "tone";
        QTest::newRow("dictionary: add") << "add";
        QTest::newRow("dictionary: delete") << "delete";
    }

    void unsavedSettingShowsWhyWhereItWasChanged()
    {
        QFETCH(QString, control);
        SettingsFixture f;
        GeneralSettingsTabModel &general = *f.model->general();
        DictionarySettingsTabModel &dictionary = *f.model->dictionary();
        // Taken before anything fails, to show later that neither a failed add nor a failed delete
        // changed the list.
        const QStringList words = f.settings->dictionaryWords();
        // Applied three times below: failing, failing again, then working. Each branch asks for
        // something other than the default, so there is something to save; "delete" relies on a
        // fresh store having a word in row 0. "Quux" can be added again because the failed
        // attempts left nothing behind.
        auto change = [&] {
            if (control == "ai")
                general.setAiCleanupEnabled(false);
            else if (control == "concise")
                general.setConciseTextEnabled(true);
            else if (control == "tone")
                general.setToneIndex(2);
            else if (control == "add") {
                dictionary.setNewWord("Quux");
                dictionary.addWord();
            } else
                dictionary.deleteWords({0});
        };
        // Each tab has its own error line. This tells which one must show the text, and the other
        // must stay empty.
        const bool inGeneral = control == "ai" || control == "concise" || control == "tone";

        f.store->failure = QStringLiteral("/cfg/tolka/settings.json: No space left on device");
        change();
        const QString expected =
            QStringLiteral("Could not save the setting: /cfg/tolka/settings.json: No space left on device");
        QCOMPARE(general.cleanupError(), inGeneral ? expected : QString());
        QCOMPARE(dictionary.saveError(), inGeneral ? QString() : expected);
        // Launch at login has a line of its own, which a failed save of another setting must not
        // touch.
        QCOMPARE(general.startupError(), QString());
        // The controls show the values actually stored.
        QVERIFY(general.aiCleanupEnabled());
        QVERIFY(!general.conciseTextEnabled());
        QCOMPARE(general.toneIndex(), 0);
        QCOMPARE(dictionary.words(), words);

        // Closing the window clears the line.
        f.model->setWindowShown(true);
        f.model->setWindowShown(false);
        QCOMPARE(general.cleanupError(), QString());
        QCOMPARE(dictionary.saveError(), QString());

        // So does the next save that works.
        change();
        // The store still fails here, so an error must be back. Without it, the empty lines
        // checked at the end would prove nothing.
        QVERIFY(!general.cleanupError().isEmpty() || !dictionary.saveError().isEmpty());
        f.store->failure.reset();
        change();
        QCOMPARE(general.cleanupError(), QString());
        QCOMPARE(dictionary.saveError(), QString());
    }

    void hotkeyCapture_data()
    {
        QTest::addColumn<QStringList>("keys"); // "" is a key without a name
        QTest::addColumn<bool>("writeFails");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("stillCapturing");
        QTest::addColumn<QString>("error");
        QTest::newRow("a named key is stored") << QStringList{"Control_R"} << false << "Control_R" << false << "";
        // The refused key leaves the capture running, so F13 is still taken. The error it caused
        // must be gone once a key is stored.
        QTest::newRow("a key without a name is refused, the next one taken")
            << QStringList{"", "F13"} << false << "F13" << false << "";
        QTest::newRow("only a key without a name: still waiting, and says why")
            << QStringList{""} << false << "fn" << true << "That key has no name Tolka can watch; press another.";
        // A failed save ends the capture too, unlike a key without a name. The old key stays, and
        // trying again means starting a new capture.
        QTest::newRow("a save that fails keeps fn and says why")
            << QStringList{"Super_R"} << true << "fn" << false << "Could not save the setting: disk full";
        // The first key ends the capture, so the second arrives outside it and is ignored.
        QTest::newRow("a second key after the first is not taken")
            << QStringList{"Control_R", "Alt_R"} << false << "Control_R" << false << "";
    }

    void hotkeyCapture()
    {
        QFETCH(QStringList, keys);
        QFETCH(bool, writeFails);
        SettingsFixture f;
        GeneralSettingsTabModel &general = *f.model->general();
        if (writeFails)
            f.store->failure = QStringLiteral("disk full");
        QVERIFY(!general.capturingHotkey());
        // A key before "Change…" is nothing to the setting.
        general.takeHotkey(QStringLiteral("Shift_L"));
        // "fn" is the value of a fresh store; the rows that expect "fn" mean that nothing was
        // stored.
        QCOMPARE(general.hotkeyDisplayName(), QStringLiteral("fn"));

        general.beginHotkeyCapture();
        QVERIFY(general.capturingHotkey());
        // Sends each key even if an earlier one has ended the capture; ignoring the later ones is
        // the model's job.
        for (const QString &key : keys)
            general.takeHotkey(key);
        QTEST(general.hotkeyDisplayName(), "stored");
        // Checked in the settings as well as in the model, so the tab cannot show a key that was
        // not stored.
        QTEST(f.settings->hotkeyDisplayName(), "stored");
        QTEST(general.capturingHotkey(), "stillCapturing");
        QTEST(general.hotkeyError(), "error");
    }

    void hotkeyCaptureEndsWithEscapeOrTheWindow()
    {
        SettingsFixture f;
        GeneralSettingsTabModel &general = *f.model->general();
        f.model->setWindowShown(true);
        general.beginHotkeyCapture();
        general.cancelHotkeyCapture();
        QVERIFY(!general.capturingHotkey());
        // Comes after the cancel and must be ignored just like a key pressed before the capture
        // began.
        general.takeHotkey(QStringLiteral("Control_R"));
        QCOMPARE(f.settings->hotkeyDisplayName(), QStringLiteral("fn"));

        general.beginHotkeyCapture();
        // Closing the window must end the capture too, or the next key pressed after reopening it
        // would be taken as the new hotkey.
        f.model->setWindowShown(false);
        QVERIFY(!general.capturingHotkey());
        // Neither way out may save anything, not even the old value again.
        QVERIFY(f.store->writes.isEmpty());
    }

    // Dictionary tab.

    void addButton_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces only") << "   " << false;
        QTest::newRow("tabs and spaces") << "\t \t" << false;
        // U+00A0 counts as a space here, so it does not enable the button.
        QTest::newRow("no-break space only") << "\u00a0" << false;
        // The button's rule is looser than that of addWord(): newlines enable it, yet adding them
        // stores nothing, as the row "newlines only: nothing" below shows.
        QTest::newRow("newlines only count as text") << "\n\n" << true;
        QTest::newRow("a word") << "  Kubernetes  " << true;
    }

    void addButton()
    {
        QFETCH(QString, text);
        QTEST(canAddWord(text), "enabled");
    }

    void addWord_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("two spaces around: trimmed, appended")
            << QStringList{"Tolka"} << "  Kubernetes  " << QStringList{"Tolka", "Kubernetes"};
        QTest::newRow("duplicate, same case: unchanged") << QStringList{"Tolka"} << "Tolka" << QStringList{"Tolka"};
        // Duplicates are compared with case, so both spellings stay.
        QTest::newRow("same word in another case: added")
            << QStringList{"Tolka"} << "tolka" << QStringList{"Tolka", "tolka"};
        QTest::newRow("spaces only: nothing") << QStringList{"Tolka"} << "   " << QStringList{"Tolka"};
        QTest::newRow("newlines only: nothing") << QStringList{"Tolka"} << "\n\r\n" << QStringList{"Tolka"};
        // Only the ends are trimmed: the newline goes and the space inside the phrase stays.
        QTest::newRow("a phrase") << QStringList{} << "New York\n" << QStringList{"New York"};
    }

    void addWord()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, typed);
        SettingsFixture f;
        // Set through the settings after the model was built, so the model must follow changes it
        // did not make itself.
        f.settings->setDictionaryWords(before);
        DictionarySettingsTabModel &dictionary = *f.model->dictionary();
        dictionary.setNewWord(typed);
        dictionary.addWord();
        QTEST(f.settings->dictionaryWords(), "after");
        QTEST(dictionary.words(), "after");
        // The field is emptied in each row, also when the word was a duplicate or blank and
        // nothing was added.
        QCOMPARE(dictionary.newWord(), QString());
    }

    void deletingTwoRowsAtOnce()
    {
        SettingsFixture f;
        f.settings->setDictionaryWords({"alpha", "beta", "gamma", "delta", "epsilon"});
        DictionarySettingsTabModel &dictionary = *f.model->dictionary();
        // Both numbers refer to the list as it was before the call: row 3 is "delta" and row 1 is
        // "beta". Removing row 1 first and then row 3 of the shortened list would take "epsilon"
        // instead.
        dictionary.deleteWords({3, 1});
        QCOMPARE(f.settings->dictionaryWords(), (QStringList{"alpha", "gamma", "epsilon"}));

        // Rows beyond the end and negative ones are ignored, and the list stays as it was.
        dictionary.deleteWords({7, -1});
        QCOMPARE(f.settings->dictionaryWords(), (QStringList{"alpha", "gamma", "epsilon"}));
    }

    void selectionDeletesTheChosenRows()
    {
        SettingsFixture f;
        f.settings->setDictionaryWords({"alpha", "beta", "gamma", "delta"});
        DictionarySettingsTabModel &dictionary = *f.model->dictionary();
        // With false the row replaces the selection; with true it is added, or taken out if it was
        // already in.
        dictionary.selectRow(0, false);
        dictionary.selectRow(2, true);
        dictionary.selectRow(3, true);
        dictionary.selectRow(3, true); // toggled off again
        QCOMPARE(dictionary.selectedRows(), (QList<int>{0, 2}));
        // Deletes rows 0 and 2, "alpha" and "gamma". The selection must be empty afterwards,
        // because the same row numbers now mean other words.
        dictionary.deleteSelection();
        QCOMPARE(f.settings->dictionaryWords(), (QStringList{"beta", "delta"}));
        QVERIFY(dictionary.selectedRows().isEmpty());

        // A context menu on a row outside the selection acts on that row.
        dictionary.selectRow(0, false);
        // Row 0, "beta", is selected, but the menu opens on row 1, "delta". The selection moves
        // there, so the deletion takes "delta" and leaves "beta".
        dictionary.prepareContextMenu(1);
        dictionary.deleteSelection();
        QCOMPARE(f.settings->dictionaryWords(), QStringList{"beta"});

        // The list changing elsewhere drops the selection.
        dictionary.selectRow(0, false);
        f.settings->addDictionaryWord(QStringLiteral("omega"));
        QVERIFY(dictionary.selectedRows().isEmpty());
        // With nothing selected this does nothing. Had the old row 0 stayed selected, "beta" would
        // be lost.
        dictionary.deleteSelection();
        QCOMPARE(f.settings->dictionaryWords(), (QStringList{"beta", "omega"}));
    }

    // Privacy tab.

    void permissionRows_data()
    {
        QTest::addColumn<SoundInput>("sound");
        QTest::addColumn<PasteKeystrokes>("keystrokes");
        QTest::addColumn<bool>("checking");
        // This list and the next two hold one value for each permission row, in the order
        // Microphone, Speech Recognition, Accessibility.
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<QList<bool>>("buttons");
        QTest::addColumn<QStringList>("notes");
        const QString ok = QStringLiteral("check_circle");
        const QString warning = QStringLiteral("warning");
        const QString pending = QStringLiteral("pending");
        const QString checking = QStringLiteral("Checking\u2026");
        const PasteKeystrokes noXTest = PasteKeystrokes::no(QStringLiteral("The X display lacks XTest"));
        QTest::newRow("all granted") << SoundInput::Ready << PasteKeystrokes::yes() << false << QStringList{ok, ok, ok}
                                     << QList<bool>{false, false, false} << QStringList{"", "", ""};
        // No answer counts as not granted, but the row still offers its button.
        QTest::newRow("no sound server answered")
            << SoundInput::Unknown << PasteKeystrokes::yes() << false << QStringList{warning, ok, ok}
            << QList<bool>{true, false, false} << QStringList{"", "", ""};
        // Nothing to open for XTest: the row says why instead.
        QTest::newRow("display without XTest")
            << SoundInput::Ready << noXTest << false << QStringList{ok, ok, warning} << QList<bool>{false, false, false}
            << QStringList{"", "", "The X display lacks XTest"};
        // While a check runs, rows that are not granted show neither button nor reason, only that
        // they are waiting. The granted middle row keeps its tick, so it does not flicker at each
        // refresh.
        QTest::newRow("checking: missing rows wait, granted rows stay")
            << SoundInput::Missing << noXTest << true << QStringList{pending, ok, pending}
            << QList<bool>{false, false, false} << QStringList{checking, "", checking};
    }

    void permissionRows()
    {
        QFETCH(SoundInput, sound);
        QFETCH(PasteKeystrokes, keystrokes);
        QFETCH(bool, checking);
        QFETCH(QStringList, symbols);
        QFETCH(QList<bool>, buttons);
        QFETCH(QStringList, notes);
        SettingsFixture f;
        f.permissions->soundInput = sound;
        f.permissions->pasteKeystrokes = keystrokes;
        // Brings the values just set into the manager. The checking row needs this finished result
        // first, since it decides which rows are granted while the next check runs.
        f.readinessManager->refresh();
        if (checking) {
            // Holds the second refresh halfway, so the rows can be read while it is still running.
            f.permissions->gate.close();
            f.readinessManager->refresh();
        }
        const QList<PermissionRow> rows = f.model->privacy()->rows();
        // Checked first because it returns on failure; the lines below index up to row 2.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].title, QStringLiteral("Microphone"));
        QCOMPARE(rows[1].title, QStringLiteral("Speech Recognition"));
        QCOMPARE(rows[2].title, QStringLiteral("Accessibility"));
        for (int i = 0; i < 3; ++i) {
            const QVariantMap row = f.model->privacy()->permissionRowsForView()[i].toMap();
            // The granted flag and the tick must agree, so the flag is derived from the expected
            // symbol and has no column of its own.
            QCOMPARE(row["granted"].toBool(), symbols[i] == QStringLiteral("check_circle"));
            QCOMPARE(row["symbol"].toString(), symbols[i]);
            QCOMPARE(row["showsButton"].toBool(), buttons[i]);
            QCOMPARE(row["note"].toString(), notes[i]);
        }
        // Lets a check that was held finish while the fixture still exists.
        f.permissions->gate.open();
    }

    void openSettingsSaysWhatToInstallWhenNothingOpens()
    {
        SettingsFixture f;
        f.permissions->soundInput = SoundInput::Missing;
        f.readinessManager->refresh();
        PrivacySettingsTabModel &privacy = *f.model->privacy();
        f.model->setWindowShown(true);
        f.model->setCurrentTab(SettingsViewModel::PrivacyTab);
        // Makes opening fail with this text. The tab must show the text as it is, since it tells
        // the user what to install.
        f.permissions->openFailure = QStringLiteral("Install pavucontrol");
        privacy.openSettings(0);
        QCOMPARE(privacy.openSettingsProblem(), QStringLiteral("Install pavucontrol"));
        // Leaving the tab clears the line; a later open that works shows none.
        f.model->setCurrentTab(SettingsViewModel::GeneralTab);
        QCOMPARE(privacy.openSettingsProblem(), QString());
        f.model->setCurrentTab(SettingsViewModel::PrivacyTab);
        // Brings the problem back before the failure is lifted, so the last check shows that a
        // successful opening clears it and not the change of tab.
        privacy.openSettings(0);
        QVERIFY(!privacy.openSettingsProblem().isEmpty());
        f.permissions->openFailure.reset();
        privacy.openSettings(0);
        QCOMPARE(privacy.openSettingsProblem(), QString());
    }

    void openSettingsOpensTheSoundSettingsWithoutAsking()
    {
        SettingsFixture f;
        f.permissions->soundInput = SoundInput::Missing;
        f.permissions->pasteKeystrokes = PasteKeystrokes::no(QStringLiteral("No X display"));
        f.readinessManager->refresh();
        // Taken after the refresh, so only checks caused by the openings below could raise it.
        const int checks = f.permissions->checks;
        PrivacySettingsTabModel &privacy = *f.model->privacy();
        privacy.openSettings(0);
        privacy.openSettings(1);
        privacy.openSettings(2);
        // There is no row 3, and row 2 has nothing to open, so four calls give two openings: both
        // the microphone and the speech row lead to the sound settings.
        privacy.openSettings(3);
        QCOMPARE(f.permissions->calls, (QStringList{"open sound settings", "open sound settings"}));
        // Opening the settings must not start a new check of the permissions.
        QCOMPARE(f.permissions->checks, checks);
    }

    void keepHistorySwitchIsOffUntilSwitchedOn()
    {
        SettingsFixture f;
        PrivacySettingsTabModel &privacy = *f.model->privacy();
        QCOMPARE(privacy.keepHistory(), false);
        privacy.setKeepHistory(true);
        QVERIFY(f.settings->keepHistory());
        // Looks into the store itself, to see that the value was written under its key as a JSON
        // boolean.
        QCOMPARE(f.store->values.value("tolka.keepHistory"), QJsonValue(true));
        QCOMPARE(privacy.keepHistoryError(), QString());

        // A store that cannot be written: the switch shows the stored value.
        f.store->failure = QStringLiteral("read-only file system");
        privacy.setKeepHistory(false);
        // The failed write leaves the setting on, and the switch must go back to that and not stay
        // where the user put it.
        QCOMPARE(privacy.keepHistory(), true);
        QVERIFY(privacy.keepHistoryError().contains(QLatin1String("read-only file system")));
    }

    void showingThePrivacyTabRefreshesThePermissions()
    {
        SettingsFixture f;
        f.permissions->soundInput = SoundInput::Unknown;
        f.readinessManager->refresh();
        // The tab is chosen while the window is still closed, so it is the opening that must cause
        // the refresh here.
        f.model->setCurrentTab(SettingsViewModel::PrivacyTab);
        f.model->setWindowShown(true);
        QVERIFY(!f.model->privacy()->rows()[0].granted);

        // The sound server came up while the window was closed.
        f.model->setWindowShown(false);
        f.permissions->soundInput = SoundInput::Ready;
        f.model->setWindowShown(true);
        QVERIFY(f.model->privacy()->rows()[0].granted);

        // Shown again after another tab.
        f.permissions->pasteKeystrokes = PasteKeystrokes::no(QStringLiteral("No X display"));
        f.model->setCurrentTab(SettingsViewModel::GeneralTab);
        // The permission is already gone, but the row still shows the last result: showing the
        // General tab does not refresh it. Only the switch back to Privacy does.
        QVERIFY(f.model->privacy()->rows()[2].granted);
        f.model->setCurrentTab(SettingsViewModel::PrivacyTab);
        QVERIFY(!f.model->privacy()->rows()[2].granted);
    }
};

// These models need neither fonts nor a display, so a QCoreApplication is enough and the tests run
// without a screen.
QTEST_GUILESS_MAIN(SettingsTabsTest)
#include "test_settings_tabs.moc"
