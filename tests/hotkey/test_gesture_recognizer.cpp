// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The gesture recognizer against sequences of presses, releases and hold
// confirmations with their times: each step's decision and the state left.

#include "hotkey/FnGestureRecognizer.h"

#include <QTest>

#include <ctime>

using namespace tolka;
using namespace std::chrono_literals;

namespace {

// An arbitrary origin, far from the clock's epoch.
const BootTimeInstant origin = BootTimeInstant(100h);

// "12ms" or "300001us".
BootTimeClock::duration parseOffset(const QString &text)
{
    // Stays false for a missing suffix as well as for a bad number, so both end in the qFatal
    // below, which does not return.
    bool ok = false;
    if (text.endsWith(QLatin1String("us"))) {
        const qint64 value = text.chopped(2).toLongLong(&ok);
        if (ok)
            return std::chrono::microseconds(value);
    } else if (text.endsWith(QLatin1String("ms"))) {
        const qint64 value = text.chopped(2).toLongLong(&ok);
        if (ok)
            return std::chrono::milliseconds(value);
    }
    qFatal("bad time in script: %s", qPrintable(text));
}

// Runs "press@0ms release@50ms confirm ..." and answers each step's decision:
// a press as "none+hold", "down", "up" or "none"; a release as "stop" or "-";
// a confirmation as "start" or "-".
QStringList run(FnGestureRecognizer &recognizer, const QString &script)
{
    QStringList decisions;
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A confirmation carries no time, so it is handled before the split that demands an '@'.
        if (step == QLatin1String("confirm")) {
            decisions << (recognizer.confirmHold() ? QStringLiteral("start") : QStringLiteral("-"));
            continue;
        }
        const QStringList parts = step.split(QLatin1Char('@'));
        if (parts.size() != 2)
            qFatal("bad script step: %s", qPrintable(step));
        const BootTimeInstant at = origin + parseOffset(parts[1]);
        if (parts[0] == QLatin1String("press")) {
            const FnPressOutcome outcome = recognizer.handlePress(at);
            // The hold flag is appended separately from the decision, so an unexpected "down+hold"
            // would show up as a mismatch.
            QString decision = outcome.decision == FnGestureAction::HotkeyDown ? QStringLiteral("down")
                : outcome.decision == FnGestureAction::HotkeyUp                ? QStringLiteral("up")
                                                                               : QStringLiteral("none");
            if (outcome.beginHoldConfirmation)
                decision += QStringLiteral("+hold");
            decisions << decision;
        } else if (parts[0] == QLatin1String("release")) {
            decisions << (recognizer.handleRelease(at) ? QStringLiteral("stop") : QStringLiteral("-"));
        } else {
            qFatal("bad script step: %s", qPrintable(step));
        }
    }
    return decisions;
}

QString modeName(std::optional<ActiveMode> mode)
{
    // An empty optional means no recording is active.
    if (!mode)
        return QStringLiteral("none");
    return *mode == ActiveMode::Hold ? QStringLiteral("hold") : QStringLiteral("toggle");
}

} // namespace

// Each row of sequences_data() is one script for a fresh recognizer, compared by its decisions and
// by the three pieces of state left at the end.
class GestureRecognizerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The time gaps in the rows below are chosen around this 300 ms window, so a changed bound
    // breaks them too.
    void startsIdleWithFixedBounds()
    {
        const FnGestureRecognizer recognizer;
        QCOMPARE(recognizer.holdThreshold(), BootTimeClock::duration(150ms));
        QCOMPARE(recognizer.doubleTapWindow(), BootTimeClock::duration(300ms));
        QVERIFY(!recognizer.activeMode());
        QVERIFY(!recognizer.lastReleaseTime());
        QVERIFY(!recognizer.awaitingHoldConfirmation());
    }

    void sequences_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<QString>("mode");
        // Offset of lastReleaseTime from the origin, or empty when disarmed.
        QTest::addColumn<QString>("armedAt");
        QTest::addColumn<bool>("awaiting");

        QTest::newRow("first press begins hold confirmation") << "press@0ms" << QStringList{"none+hold"} << "none"
                                                              << "" << true;
        // The confirmation makes the press a hold, so the release answers "stop". That same
        // release is also remembered, hence 900ms as the armed time.
        QTest::newRow("hold confirmed then released: start, then stop")
            << "press@0ms confirm release@900ms" << QStringList{"none+hold", "start", "stop"} << "none"
            << "900ms" << false;
        QTest::newRow("released before confirmation: a tap, armed")
            << "press@0ms release@80ms" << QStringList{"none+hold", "-"} << "none"
            << "80ms" << false;
        // 350 - 50 = 300 ms, so the window includes its end. The double tap uses up the remembered
        // release, which leaves armedAt empty.
        QTest::newRow("second press exactly 300 ms after the release is a double tap")
            << "press@0ms release@50ms press@350ms" << QStringList{"none+hold", "-", "down"} << "toggle"
            << "" << false;
        // 350001 - 50000 = 300001 us, one microsecond too late. The press waits for a confirmation
        // and does not clear the release at 50ms.
        QTest::newRow("second press 300 ms + 1 us after the release begins a hold")
            << "press@0ms release@50ms press@350001us" << QStringList{"none+hold", "-", "none+hold"} << "none"
            << "50ms" << true;
        // The press at 250ms is 200 ms after the release and has already started a toggle, so the
        // confirmation is refused. The release at 5000ms stops nothing but is still remembered.
        QTest::newRow("double tap with a long second hold: its release stops nothing")
            << "press@0ms release@50ms press@250ms confirm release@5000ms"
            << QStringList{"none+hold", "-", "down", "-", "-"} << "toggle"
            << "5000ms" << false;
        // 1200 - 900 = 300 ms after the end of the hold, so this press counts as the second tap.
        QTest::newRow("the release that ends a hold arms the next double tap")
            << "press@0ms confirm release@900ms press@1200ms" << QStringList{"none+hold", "start", "stop", "down"}
            << "toggle"
            << "" << false;
        // The press at 400ms comes only 100 ms after a release, yet it stops the toggle instead of
        // starting another. It leaves the release at 300ms in place.
        QTest::newRow("the press that stops a toggle recording keeps the arming")
            << "press@0ms release@50ms press@250ms release@300ms press@400ms"
            << QStringList{"none+hold", "-", "down", "-", "up"} << "none"
            << "300ms" << false;
        // The release at 450ms replaces the one at 300ms. The last press is 300 ms after the newer
        // one, but 450 ms after the older, so only the newer explains the "down".
        QTest::newRow("the release of that stopping press arms a new toggle recording")
            << "press@0ms release@50ms press@250ms release@300ms press@400ms release@450ms press@750ms"
            << QStringList{"none+hold", "-", "down", "-", "up", "-", "down"} << "toggle"
            << "" << false;
        // The gap is 9000 - 300 = 8700 ms: stopping a toggle does not depend on the double-tap
        // window.
        QTest::newRow("a stopping press long after the last release still stops")
            << "press@0ms release@50ms press@250ms release@300ms press@9000ms"
            << QStringList{"none+hold", "-", "down", "-", "up"} << "none"
            << "300ms" << false;
        // The first confirmation uses up the pending press. With no release in the script, nothing
        // is armed.
        QTest::newRow("confirmHold twice for one press: true, then false")
            << "press@0ms confirm confirm" << QStringList{"none+hold", "start", "-"} << "hold"
            << "" << false;
        // The release at 80ms ends the wait, so a confirmation that arrives late cannot start a
        // recording.
        QTest::newRow("confirmHold after the pending press was released changes nothing")
            << "press@0ms release@80ms confirm" << QStringList{"none+hold", "-", "-"} << "none"
            << "80ms" << false;
        QTest::newRow("confirmHold during a toggle recording changes nothing")
            << "press@0ms release@50ms press@250ms confirm" << QStringList{"none+hold", "-", "down", "-"} << "toggle"
            << "" << false;
        // The gap is 1950 ms, so the press begins a hold. Neither that press nor its confirmation
        // clears the release at 50ms.
        QTest::newRow("a press past the window leaves the old release in place")
            << "press@0ms release@50ms press@2000ms confirm" << QStringList{"none+hold", "-", "none+hold", "start"}
            << "hold"
            << "50ms" << false;
        // Both gaps are 300 ms (340 - 40 and 680 - 380), but the third press finds a toggle active
        // and stops it.
        QTest::newRow("two taps 300 ms apart, then a third: toggle on, then off")
            << "press@0ms release@40ms press@340ms release@380ms press@680ms"
            << QStringList{"none+hold", "-", "down", "-", "up"} << "none"
            << "380ms" << false;
    }

    void sequences()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, decisions);
        QFETCH(QString, mode);
        QFETCH(QString, armedAt);
        QFETCH(bool, awaiting);

        FnGestureRecognizer recognizer;
        QCOMPARE(run(recognizer, script), decisions);
        QCOMPARE(modeName(recognizer.activeMode()), mode);
        // An empty armedAt must be handled first, because parseOffset() aborts on text without a
        // unit.
        if (armedAt.isEmpty())
            QVERIFY(!recognizer.lastReleaseTime());
        else
            QCOMPARE(recognizer.lastReleaseTime(), std::optional(origin + parseOffset(armedAt)));
        QCOMPARE(recognizer.awaitingHoldConfirmation(), awaiting);
    }

    // Gestures are timed on the clock that keeps counting through suspend.
    void clockIsBootTime()
    {
        // The tested clock is read between two direct readings of CLOCK_BOOTTIME and must lie
        // between them. Equal readings are accepted, since neighbouring calls may return the same
        // instant.
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_BOOTTIME, &before);
        const BootTimeInstant now = BootTimeClock::now();
        clock_gettime(CLOCK_BOOTTIME, &after);
        const auto toInstant = [](const timespec &ts) {
            return BootTimeInstant(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
        };
        QVERIFY(toInstant(before) <= now);
        QVERIFY(now <= toInstant(after));
    }
};

QTEST_APPLESS_MAIN(GestureRecognizerTest)
#include "test_gesture_recognizer.moc"
