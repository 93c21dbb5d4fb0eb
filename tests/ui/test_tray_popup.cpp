// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The tray item's symbols and the popup's derived values: status, permission
// box, main button, live transcript, and what the popup's actions call.

#include "CoordinatorFakes.h"
#include "PlainStatus.h"

#include "ui/TrayPopupPresentation.h"
#include "ui/TrayPopupViewModel.h"
#include "ui/Symbols.h"

#include <QSignalSpy>
#include <QTest>

using namespace tolka;
using namespace tolka::test;

// Data tables store their cells through Qt's meta-type system, so these types are declared to it
// before the first addColumn() or QFETCH that uses them.
Q_DECLARE_METATYPE(tolka::NamedColor)
Q_DECLARE_METATYPE(tolka::PermissionSnapshot)
Q_DECLARE_METATYPE(tolka::HotkeyUsability)

namespace {

constexpr auto granted = SimpleStatus::Granted;
constexpr auto denied = SimpleStatus::Denied;
constexpr auto undetermined = SimpleStatus::NotDetermined;

// The fields are microphone, speech recognition, Accessibility and, where given, a fourth flag for
// a check in progress. {granted, granted, false} therefore lacks Accessibility alone.
const PermissionSnapshot allGranted{granted, granted, true};

// The main button's actions on the coordinator, as the desktop shell wires them.
TrayPopupViewModel::Actions actionsOn(CoordinatorFixture &f, std::function<void()> openSettings = {},
                                      std::function<void()> quit = {})
{
    // The lambdas below hold the fixture by reference, so it must outlive these actions and a
    // model that holds them. chooseHotkey is not set here; the test that needs it fills in its
    // own.
    TrayPopupViewModel::Actions actions;
    actions.startRecording = [&f] { f.coordinator->startRecording(); };
    actions.stopRecording = [&f] { f.coordinator->stopRecording(); };
    actions.requestPermissions = [&f] { f.readiness->requestAll(); };
    // Both are empty functions unless the caller passes them. Calling an empty std::function
    // throws, so a test that uses the Settings or Quit row has to supply its own.
    actions.openSettings = std::move(openSettings);
    actions.quit = std::move(quit);
    return actions;
}

// The model works on the coordinator, settings and readiness reached through the fixture. Callers
// declare the fixture first, so that the model is destroyed before it.
std::unique_ptr<TrayPopupViewModel> trayPopupOver(CoordinatorFixture &f, TrayPopupViewModel::Actions actions)
{
    return std::make_unique<TrayPopupViewModel>(DictationStatus::of(*f.coordinator), *f.settings, *f.readiness,
                                                std::move(actions));
}

} // namespace

// Two kinds of test: tables that check the plain presentation functions for one state at a time,
// and tests that build a TrayPopupViewModel and drive it through the coordinator fixture or a
// hand-set PlainStatus.
class TrayPopupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void traySymbolFollowsTheState_data()
    {
        QTest::addColumn<TolkaState>("state");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("idle") << TolkaState::idle() << "mic_none";
        QTest::newRow("recording") << TolkaState::recording() << "graphic_eq";
        // Processing and inserting share one symbol in the tray, although the popup's status gives
        // them different ones ("auto_awesome" and "text_fields").
        QTest::newRow("processing") << TolkaState::processing() << "more_horiz";
        QTest::newRow("inserting") << TolkaState::inserting() << "more_horiz";
        QTest::newRow("error: no speech") << TolkaState::error("No speech detected.") << "error_outline";
        QTest::newRow("error: permissions")
            << TolkaState::error(TolkaCoordinator::permissionErrorMessage) << "error_outline";
        // The symbol goes by the kind of state, not by the message: an error without text still
        // shows as an error.
        QTest::newRow("error: empty message") << TolkaState::error(QString()) << "error_outline";
    }

    void traySymbolFollowsTheState()
    {
        QFETCH(TolkaState, state);
        // QTEST compares the result with the current row's value in the named column, so the
        // expected value needs no QFETCH of its own.
        QTEST(trayPopupSymbol(state), "symbol");
    }

    void status_data()
    {
        QTest::addColumn<TolkaState>("state");
        QTest::addColumn<bool>("allGranted");
        QTest::addColumn<NamedColor>("color");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("pulses");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle"); // "-" for none

        QTest::newRow("idle, all granted")
            << TolkaState::idle() << true << NamedColor::Green << "check" << false << "Tolka is ready"
            << "Hold fn, or double-tap for hands-free";
        // With a permission missing, the idle status drops the hotkey hint altogether, so no
        // subtitle is expected.
        QTest::newRow("idle, something missing")
            << TolkaState::idle() << false << NamedColor::Orange << "warning" << false << "Tolka needs permissions"
            << "-";
        QTest::newRow("recording") << TolkaState::recording() << true << NamedColor::Red << "graphic_eq" << true
                                   << "Listening\u2026"
                                   << "-";
        // Outside idle the permission flag changes nothing here: this row expects the same values
        // as the one above, though allGranted is false.
        QTest::newRow("recording, permission revoked")
            << TolkaState::recording() << false << NamedColor::Red << "graphic_eq" << true << "Listening\u2026"
            << "-";
        QTest::newRow("processing") << TolkaState::processing() << true << NamedColor::Blue << "auto_awesome" << false
                                    << "Cleaning up\u2026"
                                    << "-";
        QTest::newRow("inserting") << TolkaState::inserting() << true << NamedColor::Blue << "text_fields" << false
                                   << "Inserting\u2026"
                                   << "-";
        QTest::newRow("error: title is the message verbatim")
            << TolkaState::error("No speech detected.") << true << NamedColor::Red << "warning" << false
            << "No speech detected."
            << "Something went wrong";
        // The permission error is treated like other errors: its message is the title, and the
        // "Tolka needs permissions" title of the idle state does not replace it.
        QTest::newRow("error without permissions")
            << TolkaState::error(TolkaCoordinator::permissionErrorMessage) << false << NamedColor::Red << "warning"
            << false << TolkaCoordinator::permissionErrorMessage << "Something went wrong";
    }

    void status()
    {
        QFETCH(TolkaState, state);
        QFETCH(bool, allGranted);
        QFETCH(QString, subtitle);
        // No hotkey usability is passed, so these rows also rely on the default meaning a hotkey
        // that works; otherwise the idle row would not read "Tolka is ready".
        const StatusPresentation status = statusPresentation(state, allGranted, QStringLiteral("fn"));
        QTEST(status.color, "color");
        QTEST(status.symbol, "symbol");
        QTEST(status.pulses, "pulses");
        QTEST(status.title, "title");
        // Turns the table's "-" into an empty optional. A missing subtitle is thus told apart from
        // one that is present but blank, which a plain string comparison could not do.
        QCOMPARE(status.subtitle, subtitle == QLatin1String("-") ? std::nullopt : std::optional<QString>(subtitle));
    }

    void hotkeyThatCannotWork_data()
    {
        using State = HotkeyUsability::State;
        QTest::addColumn<TolkaState>("state");
        QTest::addColumn<bool>("allGranted");
        QTest::addColumn<HotkeyUsability>("hotkey");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("offersChoice");
        QTest::addColumn<QString>("traySymbol");

        // The second field is the key's name as it appears in the problem text. Several rows share
        // this value to show how one finding reads in different states.
        const HotkeyUsability noKey{State::NoKeySendsIt, "fn"};
        QTest::newRow("idle, no key sends fn") << TolkaState::idle() << true << noKey << "The hotkey cannot work"
                                               << "No key on this keyboard sends fn" << true << "warning";
        // The quoted name comes from the usability value: the test passes "fn" as the display name
        // for each row, yet this subtitle has to say "Ctrl-R".
        QTest::newRow("idle, not a key name")
            << TolkaState::idle() << true << HotkeyUsability{State::NotAKeyName, "Ctrl-R"} << "The hotkey cannot work"
            << "\"Ctrl-R\" is not the name of a key" << true << "warning";
        QTest::newRow("idle, the session cannot watch keys")
            << TolkaState::idle() << true << HotkeyUsability{State::CannotWatchKeys, "Control_R"}
            << "The hotkey cannot work"
            << "This session cannot watch the keyboard" << true << "warning";
        // Two problems at once are split between the lines: missing permissions take the title,
        // the hotkey takes the subtitle. The offer to choose another key stays.
        QTest::newRow("idle, permissions missing too: the permissions title, the key's problem below")
            << TolkaState::idle() << false << noKey << "Tolka needs permissions"
            << "No key on this keyboard sends fn" << true << "warning";
        QTest::newRow("idle, a working key")
            << TolkaState::idle() << true << HotkeyUsability{State::Works, "fn"} << "Tolka is ready"
            << "Hold fn, or double-tap for hands-free" << false << "mic_none";
        // A dictation started from the popup's button shows as usual.
        QTest::newRow("recording, no key sends fn") << TolkaState::recording() << true << noKey << "Listening\u2026"
                                                    << "" << false << "graphic_eq";
        // The hotkey's problem shows in the idle state alone. Here the error keeps its own title,
        // subtitle and tray symbol, and no choice of key is offered.
        QTest::newRow("error, no key sends fn")
            << TolkaState::error("No speech detected.") << true << noKey << "No speech detected."
            << "Something went wrong" << false << "error_outline";
    }

    void hotkeyThatCannotWork()
    {
        QFETCH(TolkaState, state);
        QFETCH(bool, allGranted);
        QFETCH(HotkeyUsability, hotkey);
        const StatusPresentation status = statusPresentation(state, allGranted, QStringLiteral("fn"), hotkey);
        QTEST(status.title, "title");
        // A missing subtitle is read as an empty string, which is what the recording row expects.
        // Unlike status(), this test does not tell the two apart.
        QTEST(status.subtitle.value_or(QString()), "subtitle");
        QTEST(offersHotkeyChoice(state, hotkey), "offersChoice");
        // The tray symbol gets just the yes or no of works(), not the reason. For idle with no key
        // sending fn, works() is false and "mic_none" gives way to "warning"; while recording, the
        // same false leaves "graphic_eq" in place.
        QTEST(trayPopupSymbol(state, hotkey.works()), "traySymbol");
    }

    void chooseHotkeyRunsItsAction()
    {
        // A status set by hand takes the coordinator's place, so the signals counted below come
        // from the hotkey finding and not from a dictation. The fixture still supplies settings
        // and readiness.
        PlainStatus plain;
        CoordinatorFixture f;
        int chosen = 0;
        TrayPopupViewModel::Actions actions;
        actions.chooseHotkey = [&chosen] { ++chosen; };
        TrayPopupViewModel model(plain.status(), *f.settings, *f.readiness, std::move(actions));
        QSignalSpy changes(&model, &TrayPopupViewModel::changed);
        model.setHotkeyUsability({HotkeyUsability::State::NoKeySendsIt, "fn"});
        QCOMPARE(changes.count(), 1);
        QVERIFY(model.offersHotkeyChoice());
        // The same finding again redraws nothing.
        model.setHotkeyUsability({HotkeyUsability::State::NoKeySendsIt, "fn"});
        // The spy's count is cumulative and was not cleared, so a total still at 1 means the
        // second, equal finding sent no signal.
        QCOMPARE(changes.count(), 1);
        model.chooseHotkey();
        QCOMPARE(chosen, 1);
    }

    void idleSubtitleNamesTheCurrentHotkey()
    {
        const auto status = statusPresentation(TolkaState::idle(), true, QStringLiteral("Right Ctrl"));
        QCOMPARE(status.subtitle, QStringLiteral("Hold Right Ctrl, or double-tap for hands-free"));
    }

    void idleSubtitleFollowsTheGestures_data()
    {
        // The enum travels as an int, since it is not among the types declared to the meta-type
        // system above; the test casts it back before use.
        QTest::addColumn<int>("gestures");
        QTest::addColumn<bool>("allGranted");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("key seen going down and up: hold or double-tap")
            << int(HotkeyGestures::HoldOrDoubleTap) << true << "Hold F8, or double-tap for hands-free";
        QTest::newRow("press only (GNOME custom shortcut): press to start and stop")
            << int(HotkeyGestures::PressToToggle) << true << "Press F8 to start and stop";
        // Missing permissions outrank the gestures: with allGranted false there is no hint,
        // whichever way the hotkey arrives.
        QTest::newRow("press only, permissions missing: no hotkey hint")
            << int(HotkeyGestures::PressToToggle) << false << "-";
    }
    void idleSubtitleFollowsTheGestures()
    {
        QFETCH(int, gestures);
        QFETCH(bool, allGranted);
        QFETCH(QString, subtitle);
        // The empty braces stand for a default hotkey usability, which counts as working. They are
        // needed to reach the gestures parameter behind it.
        const auto status =
            statusPresentation(TolkaState::idle(), allGranted, QStringLiteral("F8"), {}, HotkeyGestures(gestures));
        QCOMPARE(status.subtitle, subtitle == QLatin1String("-") ? std::nullopt : std::optional<QString>(subtitle));
    }

    // The session may learn how the hotkey arrives only after start (the
    // portal answers late), so the model asks at every redraw.
    void subtitleAsksTheSessionForTheGestures()
    {
        PlainStatus plain;
        CoordinatorFixture f;
        f.settings->setHotkeyDisplayName(QStringLiteral("F8"));
        f.readiness->refresh();
        // The check may still be running when refresh() returns, so this processes events until it
        // is done. The hotkey hint read below appears only once all permissions are granted.
        QTRY_VERIFY(!f.readiness->checking());
        TrayPopupViewModel model(plain.status(), *f.settings, *f.readiness, {});
        // Before a gestures function is set, the model words the hint for holding or
        // double-tapping.
        QCOMPARE(model.statusSubtitle(), QStringLiteral("Hold F8, or double-tap for hands-free"));
        HotkeyGestures gestures = HotkeyGestures::PressToToggle;
        // The function reads the local variable by reference, so a later change to that variable
        // reaches the model without another call to it.
        model.setHotkeyGestures([&gestures] { return gestures; });
        QCOMPARE(model.statusSubtitle(), QStringLiteral("Press F8 to start and stop"));
        // No setter or signal follows this assignment. The next comparison passes only if
        // statusSubtitle() asks the function again instead of keeping the earlier answer.
        gestures = HotkeyGestures::HoldOrDoubleTap;
        QCOMPARE(model.statusSubtitle(), QStringLiteral("Hold F8, or double-tap for hands-free"));
    }

    void missingPermissions_data()
    {
        QTest::addColumn<PermissionSnapshot>("permissions");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("all granted") << allGranted << QStringList{};
        QTest::newRow("only Accessibility missing")
            << PermissionSnapshot{granted, granted, false} << QStringList{"Accessibility access needed"};
        QTest::newRow("microphone not determined")
            << PermissionSnapshot{undetermined, granted, true} << QStringList{"Microphone access needed"};
        QTest::newRow("speech denied") << PermissionSnapshot{granted, denied, true}
                                       << QStringList{"Speech recognition access needed"};
        // The order is microphone, speech recognition, Accessibility. Denied and not determined
        // count alike as missing.
        QTest::newRow("all three missing, in fixed order")
            << PermissionSnapshot{denied, undetermined, false}
            << QStringList{"Microphone access needed", "Speech recognition access needed",
                           "Accessibility access needed"};
        QTest::newRow("checking at start-up")
            << PermissionSnapshot{undetermined, granted, false, true} << QStringList{"Checking\u2026"};
        // A running check replaces the list instead of adding to it: the denied microphone is not
        // named, and the single entry is "Checking…".
        QTest::newRow("checking again with the microphone missing")
            << PermissionSnapshot{denied, granted, true, true} << QStringList{"Checking\u2026"};
        // Nothing to show while checking what is already granted.
        QTest::newRow("checking again with all granted")
            << PermissionSnapshot{granted, granted, true, true} << QStringList{};
    }

    void missingPermissions()
    {
        QFETCH(PermissionSnapshot, permissions);
        // The tolka:: qualifier is required: inside this class the plain name finds the test
        // method, which hides the free function.
        QTEST(tolka::missingPermissions(permissions), "messages");
    }

    void primaryButton_data()
    {
        QTest::addColumn<TolkaState>("state");
        QTest::addColumn<bool>("allGranted");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("label");
        QTest::addColumn<NamedColor>("background");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qreal>("opacity");

        QTest::newRow("idle, all granted") << TolkaState::idle() << true << "mic"
                                           << "Start Recording" << NamedColor::Accent << true << 1.0;
        // Enabled and opacity go together in this table: 1.0 for a button that can be pressed, 0.5
        // for one that cannot.
        QTest::newRow("idle, Accessibility missing") << TolkaState::idle() << false << "mic"
                                                     << "Start Recording" << NamedColor::Accent << false << 0.5;
        QTest::newRow("recording") << TolkaState::recording() << true << "stop"
                                   << "Stop Recording" << NamedColor::Red << true << 1.0;
        // The state picks the symbol, label and color, and the permissions decide whether the
        // button can be pressed. A recording that loses a permission therefore keeps "Stop
        // Recording" in red, but disabled at 0.5.
        QTest::newRow("recording, permission revoked") << TolkaState::recording() << false << "stop"
                                                       << "Stop Recording" << NamedColor::Red << false << 0.5;
        // While a dictation is being finished the button is disabled even with all permissions
        // granted, and its label says what is going on.
        QTest::newRow("processing") << TolkaState::processing() << true << "auto_awesome"
                                    << "Cleaning up\u2026" << NamedColor::Blue << false << 0.5;
        QTest::newRow("inserting") << TolkaState::inserting() << true << "text_fields"
                                   << "Inserting\u2026" << NamedColor::Blue << false << 0.5;
        QTest::newRow("error offers a new start") << TolkaState::error("No speech detected.") << true << "mic"
                                                  << "Start Recording" << NamedColor::Accent << true << 1.0;
        // An error brings back the idle button, including its condition: without permissions no
        // new start is offered.
        QTest::newRow("error, permissions missing") << TolkaState::error("x") << false << "mic"
                                                    << "Start Recording" << NamedColor::Accent << false << 0.5;
    }

    void primaryButton()
    {
        QFETCH(TolkaState, state);
        QFETCH(bool, allGranted);
        const PrimaryButtonPresentation button = primaryButtonPresentation(state, allGranted);
        QTEST(button.symbol, "symbol");
        QTEST(button.label, "label");
        QTEST(button.background, "background");
        QTEST(button.enabled, "enabled");
        QTEST(button.opacity, "opacity");
    }

    void liveTranscriptBox_data()
    {
        QTest::addColumn<TolkaState>("state");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("shown");
        // The box needs both a recording in progress and some text. This row fails the second
        // condition, the last two fail the first.
        QTest::newRow("recording, nothing heard yet") << TolkaState::recording() << "" << false;
        QTest::newRow("recording, first words") << TolkaState::recording() << "hello" << true;
        QTest::newRow("processing keeps it hidden") << TolkaState::processing() << "hello" << false;
        QTest::newRow("idle after a dictation") << TolkaState::idle() << "hello." << false;
    }

    void liveTranscriptBox()
    {
        QFETCH(TolkaState, state);
        QFETCH(QString, transcript);
        QTEST(showsLiveTranscript(state, transcript), "shown");
    }

    void rowsUseThisKeyboardsShortcuts()
    {
        CoordinatorFixture f;
        // The default empty functions for Settings and Quit are enough, because this test reads
        // the rows and does not run them.
        auto trayPopup = trayPopupOver(f, actionsOn(f));
        TrayPopupViewModel &model = *trayPopup;
        QCOMPARE(model.settingsRow().title, QStringLiteral("Settings\u2026"));
        QCOMPARE(model.settingsRow().systemImage, QStringLiteral("settings"));
        // The hint to display and the shortcut itself are separate fields, checked one by one
        // although both read "Ctrl+,".
        QCOMPARE(model.settingsRow().shortcutHint, QStringLiteral("Ctrl+,"));
        QCOMPARE(model.settingsRow().shortcut, QStringLiteral("Ctrl+,"));
        QCOMPARE(model.quitRow().title, QStringLiteral("Quit Tolka"));
        QCOMPARE(model.quitRow().systemImage, QStringLiteral("power_settings_new"));
        QCOMPARE(model.quitRow().shortcutHint, QStringLiteral("Ctrl+Q"));
        QCOMPARE(model.grantPermissionsTitle(), QStringLiteral("Grant Permissions\u2026"));
        QCOMPARE(model.layout().contentWidth, 280.0);
    }

    void viewModelFollowsTheCoordinator()
    {
        CoordinatorFixture f;
        auto trayPopup = trayPopupOver(f, actionsOn(f));
        TrayPopupViewModel &model = *trayPopup;
        // Attached after construction, so signals sent while the model was being built are not
        // counted.
        QSignalSpy changed(&model, &TrayPopupViewModel::changed);
        QCOMPARE(model.statusTitle(), QStringLiteral("Tolka is ready"));
        QVERIFY(!model.showsPermissionBox());

        f.coordinator->startRecording();
        // Asks for at least one signal, not an exact number, so a step that reports several
        // changes still passes.
        QVERIFY(changed.count() > 0);
        QCOMPARE(model.statusTitle(), QStringLiteral("Listening\u2026"));
        QVERIFY(model.symbolPulses());
        // Recording has begun but no words have arrived, so the box stays hidden until the fake
        // transcription delivers "hello" below.
        QVERIFY(!model.showsLiveTranscript());
        f.transcription->onTranscript(QStringLiteral("hello"));
        QVERIFY(model.showsLiveTranscript());
        QCOMPARE(model.liveTranscript(), QStringLiteral("hello"));

        // Accessibility revoked mid-recording: the box appears and the
        // still-"Stop Recording" button is disabled.
        changed.clear();
        // A session that cannot send the paste keystrokes is reported as missing Accessibility.
        // The fake is changed first, then refresh() makes readiness check again.
        f.permissions->pasteKeystrokes = PasteKeystrokes::no(QStringLiteral("No X display"));
        f.readiness->refresh();
        QVERIFY(changed.count() > 0);
        QVERIFY(model.showsPermissionBox());
        QCOMPARE(model.missingPermissions(), QStringList{"Accessibility access needed"});
        QCOMPARE(model.primaryLabel(), QStringLiteral("Stop Recording"));
        QVERIFY(!model.primaryEnabled());
        QCOMPARE(model.primaryOpacity(), 0.5);

        changed.clear();
        // The name change has to signal even during a recording, when the status shows no hotkey
        // hint. The spy was cleared just before, so earlier signals cannot satisfy the check.
        f.settings->setHotkeyDisplayName(QStringLiteral("F9"));
        QVERIFY(changed.count() > 0);
    }

    void primaryActionDependsOnTheState()
    {
        CoordinatorFixture f;
        auto trayPopup = trayPopupOver(f, actionsOn(f));
        TrayPopupViewModel &model = *trayPopup;

        model.performPrimaryAction();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.transcription->startCalls, 1);

        // Closed before the stop is requested, the gate holds the fake transcription there, so the
        // coordinator can be observed in the processing state.
        f.transcription->stopGate.close();
        model.performPrimaryAction();
        QCOMPARE(f.coordinator->state(), TolkaState::processing());
        QCOMPARE(f.transcription->stopCalls, 1);

        // While a dictation is being finished, the button does nothing.
        model.performPrimaryAction();
        // Both counters are checked: an extra press could go wrong by stopping a second time or by
        // starting a new dictation.
        QCOMPARE(f.transcription->stopCalls, 1);
        QCOMPARE(f.transcription->startCalls, 1);

        // Emptied before the gate opens, because the stop finishes as soon as it does. An empty
        // transcript is what leads to the "No speech detected." error.
        f.transcription->transcript.clear();
        f.transcription->stopGate.open();
        QCOMPARE(f.coordinator->state(), TolkaState::error("No speech detected."));

        // After a failure it starts a new dictation.
        model.performPrimaryAction();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.transcription->startCalls, 2);
    }

    void grantPermissionsChecksAgainWithoutWaiting()
    {
        CoordinatorFixture f;
        // Two permissions are missing at first, microphone and Accessibility. One is repaired
        // later and one is not, so the final list shows that the new check's result is used.
        f.permissions->soundInput = SoundInput::Unknown;
        f.permissions->pasteKeystrokes = PasteKeystrokes::no(QStringLiteral("No X display"));
        f.readiness->refresh();
        auto trayPopup = trayPopupOver(f, actionsOn(f));
        TrayPopupViewModel &model = *trayPopup;
        QVERIFY(model.showsPermissionBox());

        // The sound server has come up since; the check is still running
        // when the click returns.
        f.permissions->soundInput = SoundInput::Ready;
        // Closing the gate before the click keeps the check unfinished. If grantPermissions()
        // waited for the result, it could not return to the lines below.
        f.permissions->gate.close();
        // Runs the requestPermissions action, which actionsOn() connects to requestAll() on the
        // fixture's readiness.
        model.grantPermissions();
        QCOMPARE(model.missingPermissions(), QStringList{"Checking\u2026"});
        QCOMPARE(model.permissionSymbol(), QStringLiteral("pending"));
        f.permissions->gate.open();
        // The microphone has left the list because the sound input is ready now; Accessibility
        // remains, as the paste keystrokes were not changed.
        QCOMPARE(model.missingPermissions(), QStringList{"Accessibility access needed"});
        QCOMPARE(model.permissionSymbol(), QStringLiteral("warning"));
    }

    void mainButtonCallsTheActionForTheState_data()
    {
        QTest::addColumn<TolkaState>("state");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("idle: start") << TolkaState::idle() << QStringList{"start"};
        QTest::newRow("recording: stop") << TolkaState::recording() << QStringList{"stop"};
        QTest::newRow("processing: nothing") << TolkaState::processing() << QStringList{};
        QTest::newRow("inserting: nothing") << TolkaState::inserting() << QStringList{};
        QTest::newRow("after a failure: start") << TolkaState::error("No speech detected.") << QStringList{"start"};
    }

    void mainButtonCallsTheActionForTheState()
    {
        QFETCH(TolkaState, state);
        CoordinatorFixture f;
        PlainStatus plain;
        QStringList calls;
        TrayPopupViewModel::Actions actions;
        actions.startRecording = [&] { calls << "start"; };
        actions.stopRecording = [&] { calls << "stop"; };
        // The coordinator is not involved: the state comes from PlainStatus, and the two actions
        // just note their names. A row with an empty list thus proves that neither was called.
        TrayPopupViewModel model(plain.status(), *f.settings, *f.readiness, actions);
        QSignalSpy changed(&model, &TrayPopupViewModel::changed);
        plain.set(state, QStringLiteral("heard so far"));
        // State and transcript are set together and must arrive as one change. That holds for the
        // idle row too.
        QCOMPARE(changed.count(), 1);
        // The transcript is not empty in any row, so whether the box shows depends on the state
        // alone.
        QCOMPARE(model.showsLiveTranscript(), state == TolkaState::recording());
        model.performPrimaryAction();
        QTEST(calls, "calls");
    }

    void rowsRunTheirActions()
    {
        CoordinatorFixture f;
        QStringList calls;
        auto trayPopup = trayPopupOver(f,
                                       actionsOn(
                                           f, [&] { calls << "settings"; }, [&] { calls << "quit"; }));
        TrayPopupViewModel &model = *trayPopup;
        model.openSettings();
        model.quit();
        // The list proves that each row ran its own action, once and in the order of the calls.
        // The extra parentheses keep the macro from splitting the braces at the comma.
        QCOMPARE(calls, (QStringList{"settings", "quit"}));
    }
};

// No GUI application is created, as the tests deal with values and signals and draw nothing. The
// QCoreApplication it sets up provides the event handling that QTRY_VERIFY uses.
QTEST_GUILESS_MAIN(TrayPopupTest)
#include "test_tray_popup.moc"
