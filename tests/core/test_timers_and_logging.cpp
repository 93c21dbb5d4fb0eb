// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The system timers never end a sleep early, for the fixed delays the
// program awaits; and the privacy rule for log arguments.

#include "core/Logging.h"
#include "core/Timers.h"

#include "AwaitWithWatchdog.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

#include <limits>
#include <vector>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// Waits `offset` first, so that the measured sleeps start at different
// phases of the clock, then measures one sleep of `delay`.
QCoro::Task<qint64> measuredSleep(std::chrono::milliseconds offset, std::chrono::milliseconds delay)
{
    const auto timers = systemTimers();
    co_await timers->sleep(offset);
    // Started after the offset has passed, so that wait is not counted in the result.
    QElapsedTimer elapsed;
    elapsed.start();
    co_await timers->sleep(delay);
    // Nanoseconds keep a shortfall of less than a millisecond visible; whole milliseconds would
    // round it away.
    co_return elapsed.nsecsElapsed();
}

QCoro::Task<std::vector<qint64>> measureAll(std::chrono::milliseconds delay, int count)
{
    std::vector<QCoro::Task<qint64>> tasks;
    // A QCoro task runs as soon as it is called, up to its first suspension, so the sleeps
    // overlap. With 12 tasks the offsets run from 0 to 77 ms, and eight sleeps of 3 s take a
    // little over 3 s together instead of 24 s.
    for (int i = 0; i < count; ++i)
        tasks.push_back(measuredSleep(std::chrono::milliseconds(i * 7), delay));
    std::vector<qint64> results;
    // Awaiting in order does not distort the figures, since each task has measured its own sleep;
    // a task that is already finished just hands over its result.
    for (auto &task : tasks)
        results.push_back(co_await task);
    co_return results;
}

} // namespace

// Measures real sleeps against the delay asked for, then checks how log arguments are printed with
// and without the opt-in variable. The sleep test takes real time, about as long as the sum of the
// delays in its table; the logging tests depend on the process environment and set it themselves.
class TimersAndLoggingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // No upper bound is checked: a loaded machine wakes late. Early is the
    // fault: Qt's default coarse timers end up to 5% before the delay.
    void aSleepIsNeverShorterThanAsked_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("count");

        QTest::newRow("paste wait before the keystroke: 15 ms") << 15 << 8;
        QTest::newRow("paste wait after the keystroke: 65 ms") << 65 << 12;
        QTest::newRow("hold threshold: 150 ms") << 150 << 12;
        // Ending 5% early would mean 150 ms here, against less than 1 ms in the 15 ms row.
        QTest::newRow("error card: 3 s") << 3000 << 8;
    }

    void aSleepIsNeverShorterThanAsked()
    {
        QFETCH(int, delayMs);
        QFETCH(int, count);

        const auto delay = std::chrono::milliseconds(delayMs);
        // The time limit guards against a sleep that never ends and says nothing about
        // punctuality: for a delay of 3 s it is 36 s.
        const auto outcome = awaitWithWatchdog(measureAll(delay, count), delay * 2 + 30s);
        QVERIFY2(outcome.finished, "the sleeps did not end");
        const std::vector<qint64> &measured = *outcome.value;
        // Without this check an empty result would pass, because the loop below would have nothing
        // to compare.
        QCOMPARE(int(measured.size()), count);
        for (const qint64 ns : measured)
            QVERIFY2(ns >= std::chrono::nanoseconds(delay).count(),
                     qPrintable(QStringLiteral("slept %1 ms of %2 ms").arg(double(ns) / 1e6).arg(delayMs)));
    }

    void logArguments_data()
    {
        QTest::addColumn<bool>("optedIn");
        QTest::addColumn<QString>("boolean");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("negative");
        // The largest unsigned 64-bit number, 2^64 - 1, would print as -1 if it went through a
        // signed type on the way.
        QTest::addColumn<QString>("wide");
        QTest::addColumn<QString>("fraction");
        QTest::addColumn<QString>("string");
        QTest::addColumn<QString>("cString");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("by default: numbers and booleans public, strings private") << false << "true"
                                                                                  << "42"
                                                                                  << "-7"
                                                                                  << "18446744073709551615"
                                                                                  << "0.5"
                                                                                  << "<private>"
                                                                                  << "<private>"
                                                                                  << "x11";
        QTest::newRow("TOLKA_LOG_PRIVATE=1: everything printed") << true << "true"
                                                                 << "42"
                                                                 << "-7"
                                                                 << "18446744073709551615"
                                                                 << "0.5"
                                                                 << "my words"
                                                                 << "my words"
                                                                 << "x11";
    }

    void logArguments()
    {
        QFETCH(bool, optedIn);

        // The variable is set or cleared before the first call, so neither the caller's shell nor
        // an earlier test that returned on a failure can affect the row.
        if (optedIn)
            qputenv("TOLKA_LOG_PRIVATE", "1");
        else
            qunsetenv("TOLKA_LOG_PRIVATE");
        QTEST(logArg(true), "boolean");
        QCOMPARE(logArg(false), QStringLiteral("false"));
        QTEST(logArg(42), "number");
        QTEST(logArg(qint64(-7)), "negative");
        QTEST(logArg(std::numeric_limits<quint64>::max()), "wide");
        QTEST(logArg(0.5), "fraction");
        // Strings are private by their type, whether QString or a C string, and share their
        // expected text with an explicit privateArg. publicArg is the way to print a string in
        // both rows.
        QTEST(logArg(QStringLiteral("my words")), "string");
        QTEST(logArg("my words"), "cString");
        QTEST(privateArg(QStringLiteral("my words")), "string");
        QTEST(publicArg(QStringLiteral("x11")), "chosen");
        qunsetenv("TOLKA_LOG_PRIVATE");
    }

    void onlyTheValueOneOptsIn()
    {
        // Values that often mean yes elsewhere must not reveal anything here, nor must a variable
        // that is set but empty.
        for (const char *value : {"0", "true", "yes", ""}) {
            qputenv("TOLKA_LOG_PRIVATE", value);
            QCOMPARE(logArg(QStringLiteral("my words")), QStringLiteral("<private>"));
        }
        qunsetenv("TOLKA_LOG_PRIVATE");
    }
};

// The guiless main creates a QCoreApplication, which the timers need for their events, and so the
// test runs without a display.
QTEST_GUILESS_MAIN(TimersAndLoggingTest)
#include "test_timers_and_logging.moc"
