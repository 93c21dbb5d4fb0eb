// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The insertion's steps, their order and waits, over a recording clipboard
// and keystroke, with time advanced by hand.

#include "insertion/ClipboardPasteInsertionService.h"

#include "ManualTimers.h"

#include <QTest>
#include <QThread>

#include <stdexcept>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// Records every call with the time it happened at.
struct Log {
    // The same clock the insertion sleeps on, so each stamp is simulated time and a test can
    // expect exact milliseconds.
    std::shared_ptr<ManualTimers> timers;
    QStringList lines;
    // The stamp comes first, as in "15 paste". Entries made at the same instant keep their call
    // order, which is how the tests prove sequence at 0 ms.
    void add(const QString &line) { lines << QStringLiteral("%1 %2").arg(timers->now().count()).arg(line); }
};

// A clipboard held in memory. Ownership is the flag othersCopied: offerText() and restore() clear
// it, another program's copy sets it, and ownsContents() reports its inverse.
class FakeClipboard final : public Clipboard {
public:
    // An empty name gives the plain entries of the main clipboard; the PRIMARY fake passes
    // "primary" and gets it in front of each entry.
    explicit FakeClipboard(Log &log, QString name = {}) : m_logTarget(log), m_name(std::move(name)) { }
    ClipboardSnapshot contents;
    // Starts false, so a fresh fake reports ownership even before the first offer. Tests may set
    // this directly to change the owner without a signal.
    bool othersCopied = false;
    // The desktop ignores the offer: the contents stay another program's.
    bool refusesOffers = false;
    // Stays null until the first snapshot, which lets the threading test poll it to learn that the
    // work has begun.
    QThread *snapshotThread = nullptr;

    // Finishes without suspending, so the snapshot and the offer after it carry the same time
    // stamp.
    QCoro::Task<ClipboardSnapshot> snapshot() override
    {
        snapshotThread = QThread::currentThread();
        m_log.add(QStringLiteral("snapshot"));
        // A copy: co_return would move the contents out of the clipboard.
        ClipboardSnapshot copy = contents;
        co_return copy;
    }
    // Replaces the whole contents with one text target, so whatever was there survives only in the
    // snapshot taken before.
    void offerText(const QString &text) override
    {
        // Logged before the refusal is looked at, so an ignored offer still shows up in the log.
        m_log.add(QStringLiteral("offer '%1'").arg(text));
        if (refusesOffers) {
            othersCopied = true;
            return;
        }
        contents = {{QStringLiteral("text/plain"), text.toUtf8()}};
        othersCopied = false;
    }
    void restore(const ClipboardSnapshot &snapshot) override
    {
        // Only the number of targets is logged. Tests that care about the bytes compare contents
        // separately.
        m_log.add(QStringLiteral("restore %1 targets").arg(snapshot.size()));
        contents = snapshot;
        othersCopied = false;
    }
    bool ownsContents() override { return !othersCopied; }
    // True only for another program's copy that has exactly this one text target. The service's
    // own offer of the same text gives false, and so does a copy with a further format beside it.
    QCoro::Task<bool> holdsExactly(QString text) override
    {
        m_log.add(QStringLiteral("read"));
        co_return othersCopied &&contents == ClipboardSnapshot{{QStringLiteral("text/plain"), text.toUtf8()}};
    }
    // Stands for an application asking for the offered data. It changes no state and logs nothing;
    // the service learns of it through the signal alone.
    void fetch() { Q_EMIT contentsFetched(); }
    // Another program puts this text on.
    void copiedByOthers(const QString &text)
    {
        // Contents and ownership change before the signal goes out, so a slot that runs during the
        // emit already sees the other program's copy.
        contents = {{QStringLiteral("text/plain"), text.toUtf8()}};
        othersCopied = true;
        Q_EMIT contentsReplaced();
    }

private:
    Log &m_logTarget;
    // Puts the clipboard's name between time and action, as in "0 primary snapshot", so two
    // clipboards can share one log and still be told apart.
    struct Named {
        Log &log;
        const QString &name;
        void add(const QString &line) { log.add(name.isEmpty() ? line : name + QLatin1Char(' ') + line); }
    };
    QString m_name;
    // Must stay below m_logTarget and m_name: members are initialised in declaration order, and
    // this one binds references to both.
    Named m_log{m_logTarget, m_name};
};

class FakeKeystroke final : public PasteKeystroke {
public:
    explicit FakeKeystroke(Log &log) : m_log(log) { }
    bool trusted = true;
    bool held = false;
    // Runs inside postPaste(), after the entry is logged, so a fetch made here happens at the very
    // instant of the keystroke.
    std::function<void()> onPost;

    // The names of the focused application, from which the paste chord follows. Empty means that
    // nothing has the focus.
    QStringList application;
    bool isTrusted() override { return trusted; }
    bool modifiersHeld() override { return held; }
    QStringList focusedApplication() override { return application; }
    void postPaste(PasteChord chord) override
    {
        // Ctrl+V is logged as a bare "paste"; other chords add their description, as in "paste
        // Shift+Insert".
        m_log.add(chord == PasteChord::ControlV ? QStringLiteral("paste")
                                                : QStringLiteral("paste ") + describeChord(chord));
        if (onPost)
            onPost();
    }
    void release()
    {
        // Cleared before the signal, so a listener that asks modifiersHeld() again gets false.
        held = false;
        Q_EMIT modifiersReleased();
    }

private:
    Log &m_log;
};

// Sleeps through ManualTimers, but the sleep numbered failAt throws.
class FailingTimers final : public Timers {
public:
    // failAt counts from 1, and the sleeps before and after it go through to the inner timers, so
    // simulated time still advances as usual.
    FailingTimers(std::shared_ptr<ManualTimers> inner, int failAt) : m_inner(std::move(inner)), m_failAt(failAt) { }
    QCoro::Task<> sleep(std::chrono::milliseconds delay) override
    {
        // The throw happens before any suspension, so the caller's co_await fails at the time the
        // sleep was asked for, not after its delay.
        if (++m_calls == m_failAt)
            throw std::runtime_error("wait cancelled");
        co_await m_inner->sleep(delay);
    }

private:
    std::shared_ptr<ManualTimers> m_inner;
    int m_failAt;
    int m_calls = 0;
};

// Shared between the test and the running coroutine. While done is false the insertion is still
// waiting; done with an empty error means success.
struct Outcome {
    bool done = false;
    QString error;
};

// Turns the end of an insertion into plain values a test can check. Text and outcome are taken by
// value because the coroutine outlives the call that starts it; the service is only referenced and
// has to live until the task ends.
QCoro::Task<> run(TextInsertionService &service, QString text, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await service.insert(text);
    } catch (const std::exception &e) {
        outcome->error = QString::fromUtf8(e.what());
    }
    // Reached after success and after a caught exception alike, so done says only that the
    // insertion ended; error tells which way.
    outcome->done = true;
}

// Three formats, hence "restore 3 targets" in the expected logs. The image bytes are not valid
// UTF-8, so a restore that went through text would not compare equal.
const ClipboardSnapshot userContents = {
    {QStringLiteral("text/plain"), "mine"},
    {QStringLiteral("image/png"), QByteArray("\x89PNG", 4)},
    {QStringLiteral("text/uri-list"), "file:///tmp/a"},
};

// Wires the fakes to one clock and one log. Declaration order matters: the log needs the timers,
// and the fakes keep references to the log, so a Fixture must stay where it was built.
struct Fixture {
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    Log log{timers, {}};
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(log);
    std::shared_ptr<FakeClipboard> primary = std::make_shared<FakeClipboard>(log, QStringLiteral("primary"));
    std::shared_ptr<FakeKeystroke> keystroke = std::make_shared<FakeKeystroke>(log);
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    // Starts an insertion and returns its task. QCoro tasks run eagerly, so on the main thread the
    // snapshot and the offer are already logged when this returns, and the insertion rests in its
    // first sleep.
    QCoro::Task<> start(const QString &text, std::shared_ptr<Timers> timersToUse = nullptr)
    {
        // Only the first call builds the service, so a second insertion meets whatever the first
        // left pending. For the same reason timersToUse has an effect only on the first call.
        if (!service)
            service = std::make_unique<ClipboardPasteInsertionService>(clipboard, keystroke,
                                                                       timersToUse ? timersToUse : timers,
                                                                       InsertionTimings{}, primary);
        // A new object for each insertion: an earlier one keeps writing to its own outcome, while
        // the fixture's member describes the latest.
        outcome = std::make_shared<Outcome>();
        return run(*service, text, outcome);
    }
    // Declared last and so destroyed first, while the log its fakes write to still exists.
    std::unique_ptr<ClipboardPasteInsertionService> service;
};

} // namespace

// Each test builds its own Fixture, starts an insertion, moves the clock by hand and compares the
// log. Times in the log are exact, so a changed delay in the service shows up as a changed
// expected line.
class ClipboardInsertionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The restore times add up from the keystroke at 15 ms: 15 + 65 = 80 is the earliest, and 1000
    // ms more without a fetch give 1080. A fetch at 315 falls between the two, so the contents go
    // back at 315 itself.
    void stepsInOrder_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");
        const QStringList start = {"0 snapshot", "0 offer 'hello there'", "15 paste"};
        const QString notTaken = TextInsertionError::messageFor(TextInsertionError::Code::NotTaken);
        QTest::newRow("fetched at the keystroke: back after 65 ms")
            << "at paste" << start + QStringList{"80 restore 3 targets"} << QString();
        QTest::newRow("fetched 300 ms after the keystroke: back at the fetch")
            << "at 315" << start + QStringList{"315 restore 3 targets"} << QString();
        QTest::newRow("never fetched: back after the 1 s bound, and not taken")
            << "never" << start + QStringList{"1080 restore 3 targets"} << notTaken;
        QTest::newRow("fetched only before the keystroke (a clipboard history): not taken")
            << "before paste" << start + QStringList{"1080 restore 3 targets"} << notTaken;
    }

    void stepsInOrder()
    {
        QFETCH(QString, served);
        Fixture f;
        f.clipboard->contents = userContents;
        // The fetch has to come from inside the keystroke to count as made at 15 ms.
        if (served == QLatin1String("at paste"))
            f.keystroke->onPost = [&] { f.clipboard->fetch(); };
        auto task = f.start(QStringLiteral("hello there"));
        // The clock still stands at 0 here, after the offer and before the keystroke. Such a fetch
        // must not pass for the application taking the text.
        if (served == QLatin1String("before paste"))
            f.clipboard->fetch();
        if (served == QLatin1String("at 315")) {
            f.timers->advance(315ms);
            // The earliest restore time, 80 ms, is long past, so this proves that the insertion
            // really waits for the fetch.
            QVERIFY(!f.outcome->done);
            f.clipboard->fetch();
        }
        // Goes beyond 1080 ms, the latest restore in the table, so every row has ended.
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        QTEST(f.outcome->error, "error");
        QTEST(f.log.lines, "expected");
        QCOMPARE(f.clipboard->contents, userContents);
    }

    // The names choose the chord and whether PRIMARY takes part. Where it does, both snapshots
    // come before either offer, and both selections are put back at the same instant.
    void methodFollowsTheFocusedApplication_data()
    {
        QTest::addColumn<QStringList>("application");
        QTest::addColumn<QString>("fetchedFrom");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");
        const ClipboardSnapshot primaryBefore = {{QStringLiteral("UTF8_STRING"), "selected"}};
        QTest::newRow("editor: Ctrl+V, PRIMARY untouched")
            << QStringList{"mousepad", "Mousepad"} << "clipboard"
            << QStringList{"0 snapshot", "0 offer 'hi'", "15 paste", "80 restore 3 targets"} << QString();
        // The fetch comes from PRIMARY alone and still ends the wait for both, so the restore is
        // at 80 and not at 1080.
        QTest::newRow("xterm: PRIMARY as well, Shift+Insert, both back")
            << QStringList{"xterm", "XTerm"} << "primary" << QStringList{"0 snapshot",
                                                                         "0 primary snapshot",
                                                                         "0 offer 'hi'",
                                                                         "0 primary offer 'hi'",
                                                                         "15 paste Shift+Insert",
                                                                         "80 restore 3 targets",
                                                                         "80 primary restore 1 targets"}
            << QString();
        QTest::newRow("xterm fetching nothing: both back, not taken")
            << QStringList{"xterm", "XTerm"} << "none"
            << QStringList{"0 snapshot",
                           "0 primary snapshot",
                           "0 offer 'hi'",
                           "0 primary offer 'hi'",
                           "15 paste Shift+Insert",
                           "1080 restore 3 targets",
                           "1080 primary restore 1 targets"}
            << TextInsertionError::messageFor(TextInsertionError::Code::NotTaken);
        QTest::newRow("urxvt: Ctrl+Alt+V through the clipboard only")
            << QStringList{"urxvt", "URxvt"} << "clipboard"
            << QStringList{"0 snapshot", "0 offer 'hi'", "15 paste Ctrl+Alt+V", "80 restore 3 targets"} << QString();
        QTest::newRow("nothing focused: Ctrl+V")
            << QStringList{} << "clipboard"
            << QStringList{"0 snapshot", "0 offer 'hi'", "15 paste", "80 restore 3 targets"} << QString();
    }

    void methodFollowsTheFocusedApplication()
    {
        QFETCH(QStringList, application);
        QFETCH(QString, fetchedFrom);
        Fixture f;
        f.clipboard->contents = userContents;
        // One target against the clipboard's three, so "restore 1 targets" and "restore 3 targets"
        // cannot be mistaken for each other.
        const ClipboardSnapshot primaryBefore = {{QStringLiteral("UTF8_STRING"), "selected"}};
        f.primary->contents = primaryBefore;
        f.keystroke->application = application;
        // With "none" neither branch fires, and the insertion runs into its 1080 ms limit.
        f.keystroke->onPost = [&] {
            if (fetchedFrom == QLatin1String("clipboard"))
                f.clipboard->fetch();
            else if (fetchedFrom == QLatin1String("primary"))
                f.primary->fetch();
        };
        auto task = f.start(QStringLiteral("hi"));
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        QTEST(f.outcome->error, "error");
        QTEST(f.log.lines, "expected");
        QCOMPARE(f.clipboard->contents, userContents);
        // Holds in every row: PRIMARY was either put back or left alone, and the log comparison
        // above tells which.
        QCOMPARE(f.primary->contents, primaryBefore);
    }

    void copyingTheDictatedTextAfterwardsKeepsTheCopy()
    {
        // Selecting the pasted words and copying them is the user's own
        // copy, not something to undo.
        Fixture f;
        f.clipboard->contents = userContents;
        f.keystroke->onPost = [&] { f.clipboard->fetch(); };
        auto task = f.start(QStringLiteral("pasted words"));
        // Past the restore at 80 ms, so the later copy meets a finished insertion.
        f.timers->advance(100ms);
        QVERIFY(f.outcome->done);
        QCOMPARE(f.clipboard->contents, userContents);
        QVERIFY(!f.service->restorePending());
        // The very text that was inserted. A watch still running could take it for a terminal's
        // own paste and put the old contents over it.
        f.clipboard->copiedByOthers(QStringLiteral("pasted words"));
        f.timers->advance(60000ms);
        QCOMPARE(f.clipboard->contents, (ClipboardSnapshot{{QStringLiteral("text/plain"), "pasted words"}}));
    }

    // A fetch from this terminal does not prove a paste when the text has a line break, since it
    // may be asking the user first. The offered text then has to stay beyond 80 ms, although the
    // insertion itself is already reported as done.
    void confirmingTerminalKeepsTheTextUntilItPasted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("restoredAt80");
        QTest::addColumn<bool>("userContentsAtEnd");
        // No line break means no question, so the usual restore at 80 ms applies.
        QTest::newRow("one line: no dialog, back at once") << "one line"
                                                           << "nothing" << true << true;
        // "echo" has another program put on the same text, which is how the terminal's paste after
        // the question shows.
        QTest::newRow("two lines, user says yes after 5 s: back after the terminal's own paste")
            << "two\nlines"
            << "echo" << false << true;
        QTest::newRow("two lines, user says no: back at the end of the watch") << "two\nlines"
                                                                               << "nothing" << false << true;
        QTest::newRow("two lines, user copies something else meanwhile: theirs stays") << "two\nlines"
                                                                                       << "other" << false << false;
        QTest::newRow("two lines, another dictation starts: back before it") << "two\nlines"
                                                                             << "next" << false << true;
    }

    void confirmingTerminalKeepsTheTextUntilItPasted()
    {
        QFETCH(QString, text);
        QFETCH(QString, then);
        QFETCH(bool, restoredAt80);
        QFETCH(bool, userContentsAtEnd);
        Fixture f;
        f.clipboard->contents = userContents;
        f.keystroke->application = {QStringLiteral("xfce4-terminal"), QStringLiteral("Xfce4-terminal")};
        f.keystroke->onPost = [&] { f.clipboard->fetch(); };
        auto task = f.start(text);
        f.timers->advance(100ms);
        // The caller is not kept waiting for the user's answer: the insertion ends without error
        // while the text is still on offer.
        QVERIFY(f.outcome->done);
        QCOMPARE(f.outcome->error, QString());
        QCOMPARE(f.log.lines.contains(QStringLiteral("80 restore 3 targets")), restoredAt80);
        if (!restoredAt80)
            QCOMPARE(f.clipboard->contents, (ClipboardSnapshot{{QStringLiteral("text/plain"), text.toUtf8()}}));
        // Brings the clock to 5100 ms, which is where the stamps checked below come from.
        f.timers->advance(5000ms);
        // Keeps the second task until the end of the test, beyond the branch that starts it.
        std::optional<QCoro::Task<>> next;
        if (then == QLatin1String("echo"))
            f.clipboard->copiedByOthers(text);
        else if (then == QLatin1String("other"))
            f.clipboard->copiedByOthers(QStringLiteral("theirs"));
        else if (then == QLatin1String("next"))
            next.emplace(f.start(QStringLiteral("next")));
        if (then == QLatin1String("next")) {
            // The entry just before the second snapshot must be the restore; in the other order
            // the second insertion would save the first one's text as the user's. If the snapshot
            // is absent, indexOf() gives -1 and value(-2) an empty string, so the comparison fails
            // cleanly.
            QCOMPARE(f.log.lines.value(f.log.lines.indexOf(QStringLiteral("5100 snapshot")) - 1),
                     QStringLiteral("5100 restore 3 targets"));
            // The second insertion is still in its first wait, so the checks of the final state
            // below do not apply.
            return;
        }
        // Long enough for the watch to run out in the row where nobody answers.
        f.timers->advance(60000ms);
        QCOMPARE(f.clipboard->contents == userContents, userContentsAtEnd);
        QVERIFY(!f.service->restorePending());
    }

    void nextInsertionEndsTheWatch()
    {
        // The terminal pastes after its question, and the next insertion
        // starts before the check of its copy: that check must not put the
        // first insertion's snapshot over the second.
        Fixture f;
        f.clipboard->contents = userContents;
        f.keystroke->application = {QStringLiteral("xfce4-terminal"), QStringLiteral("Xfce4-terminal")};
        f.keystroke->onPost = [&] { f.clipboard->fetch(); };
        auto first = f.start(QStringLiteral("two\nlines"));
        f.timers->advance(100ms);
        QVERIFY(f.outcome->done);
        f.clipboard->copiedByOthers(QStringLiteral("two\nlines"));
        // The clock has not moved since the copy, so its check is still due and the second
        // insertion starts in exactly that gap.
        QVERIFY(f.service->restorePending());
        // An editor has no paste question, so the second insertion starts no watch of its own and
        // nothing may be pending at the end.
        f.keystroke->application = {QStringLiteral("mousepad"), QStringLiteral("Mousepad")};
        auto second = f.start(QStringLiteral("next"));
        f.timers->advance(1000ms);
        QVERIFY(f.outcome->done);
        // "read" is logged only by holdsExactly(), the check of a copy. Not one such entry may
        // appear, even though a full second passes.
        for (const QString &line : f.log.lines)
            QVERIFY2(!line.endsWith(QLatin1String(" read")), qPrintable(f.log.lines.join('\n')));
        QVERIFY(!f.service->restorePending());
    }

    void refusalsTouchNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("error");
        const QString accessibility = TextInsertionError::messageFor(TextInsertionError::Code::AccessibilityNotGranted);
        // Both reasons to refuse apply here; the message shows that the text is checked before the
        // trust.
        QTest::newRow("empty text without trust: empty text first") << "" << false << "Nothing to insert.";
        QTest::newRow("empty text") << "" << true << "Nothing to insert.";
        QTest::newRow("no trust") << "words" << false << accessibility;
    }

    void refusalsTouchNothing()
    {
        QFETCH(QString, text);
        QFETCH(bool, trusted);
        Fixture f;
        f.keystroke->trusted = trusted;
        auto task = f.start(text);
        // No time is advanced: a refusal comes before the first wait.
        QVERIFY(f.outcome->done);
        QTEST(f.outcome->error, "error");
        // An empty log means no snapshot, offer or keystroke, so the clipboard was not even read.
        QCOMPARE(f.log.lines, QStringList());
    }

    void whitespaceIsPastedAsItIs()
    {
        Fixture f;
        f.keystroke->onPost = [&] { f.clipboard->fetch(); };
        // A single space is not empty text, and it must arrive untrimmed.
        auto task = f.start(QStringLiteral(" "));
        f.timers->advance(2000ms);
        QCOMPARE(f.outcome->error, QString());
        QVERIFY(f.log.lines.contains(QStringLiteral("0 offer ' '")));
        QVERIFY(f.log.lines.contains(QStringLiteral("15 paste")));
    }

    // Pasting now would give the application the user's own contents.
    void aRefusedOfferPastesNothing()
    {
        Fixture f;
        f.clipboard->contents = userContents;
        // After the ignored offer ownsContents() is false, which is the sign that the text is not
        // there to paste.
        f.clipboard->refusesOffers = true;
        auto task = f.start(QStringLiteral("dictated"));
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        QCOMPARE(f.outcome->error, TextInsertionError::messageFor(TextInsertionError::Code::NotTaken));
        // No restore either: the user's contents were never replaced, so there is nothing to put
        // back.
        QCOMPARE(f.log.lines, (QStringList{"0 snapshot", "0 offer 'dictated'"}));
        QCOMPARE(f.clipboard->contents, userContents);
    }

    void emptyClipboardStaysEmpty()
    {
        Fixture f;
        f.keystroke->onPost = [&] { f.clipboard->fetch(); };
        auto task = f.start(QStringLiteral("x"));
        f.timers->advance(2000ms);
        // Skips snapshot, offer and paste. An empty snapshot is restored like any other; without
        // that the dictated text would stay on the clipboard.
        QCOMPARE(f.log.lines.mid(3), QStringList{"80 restore 0 targets"});
        QCOMPARE(f.clipboard->contents, ClipboardSnapshot());
    }

    void anotherCopyDuringThePasteIsLeftAlone()
    {
        Fixture f;
        f.clipboard->contents = userContents;
        const ClipboardSnapshot theirs = {{QStringLiteral("text/plain"), "theirs"}};
        f.keystroke->onPost = [&] {
            // Set directly instead of through copiedByOthers(), so no signal announces the change
            // and the service has to notice the lost ownership by asking.
            f.clipboard->contents = theirs;
            f.clipboard->othersCopied = true;
        };
        auto task = f.start(QStringLiteral("x"));
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        // Snapshot, offer and paste only. A fourth entry would be a restore over the other
        // program's copy.
        QCOMPARE(f.log.lines.size(), 3);
        QCOMPARE(f.clipboard->contents, theirs);
    }

    // The wait for the release starts at 15 ms and lasts at most 300: a release at 38 pastes at
    // 38, and without one the paste comes at 15 + 300 = 315. A releasedAt of -1 means that no
    // release happens.
    void heldModifiersDelayThePaste_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("releasedAt");
        QTest::addColumn<QString>("paste");
        QTest::newRow("none held") << false << -1 << "15 paste";
        QTest::newRow("released 23 ms into the wait: pasted at the release") << true << 38 << "38 paste";
        QTest::newRow("never released: bounded") << true << -1 << "315 paste";
    }

    void heldModifiersDelayThePaste()
    {
        QFETCH(bool, held);
        QFETCH(int, releasedAt);
        Fixture f;
        f.keystroke->held = held;
        auto task = f.start(QStringLiteral("x"));
        if (releasedAt >= 0) {
            f.timers->advance(std::chrono::milliseconds(releasedAt));
            // Snapshot and offer only: at 38 ms, 23 ms after the usual time, the paste is still
            // held back.
            QCOMPARE(f.log.lines.size(), 2);
            f.keystroke->release();
        }
        f.timers->advance(3000ms);
        QVERIFY(f.outcome->done);
        QTEST(f.log.lines.value(2), "paste");
    }

    void calledOffTheMainThreadItWorksOnTheMainThread()
    {
        // The clipboard is served by the main thread's event loop.
        Fixture f;
        f.keystroke->onPost = [&] { f.clipboard->fetch(); };
        // Lets the worker start the task while the task itself outlives the thread.
        std::optional<QCoro::Task<>> task;
        std::unique_ptr<QThread> worker(QThread::create([&] { task.emplace(f.start(QStringLiteral("x"))); }));
        worker->start();
        // The main thread is blocked here, so starting an insertion must not wait for it; if it
        // did, this would time out.
        QVERIFY(worker->wait(10000));
        // Runs the event loop while polling, which lets work handed over to the main thread
        // execute.
        QTRY_VERIFY_WITH_TIMEOUT(f.clipboard->snapshotThread != nullptr, 10000);
        QCOMPARE(f.clipboard->snapshotThread, QThread::currentThread());
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        QCOMPARE(f.outcome->error, QString());
    }

    // The first sleep is the one before the keystroke and fails at 0 ms, so no paste is logged.
    // The second comes right after the keystroke and fails at 15 ms. Either way the restore
    // happens at once.
    void endedWaitPutsTheUserContentsBack_data()
    {
        QTest::addColumn<int>("failingSleep");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("before the keystroke") << 1 << QStringList{"0 snapshot", "0 offer 'x'", "0 restore 3 targets"};
        QTest::newRow("after the keystroke")
            << 2 << QStringList{"0 snapshot", "0 offer 'x'", "15 paste", "15 restore 3 targets"};
    }

    void endedWaitPutsTheUserContentsBack()
    {
        QFETCH(int, failingSleep);
        Fixture f;
        f.clipboard->contents = userContents;
        auto task = f.start(QStringLiteral("x"), std::make_shared<FailingTimers>(f.timers, failingSleep));
        f.timers->advance(3000ms);
        QVERIFY(f.outcome->done);
        // The original exception still reaches the caller after the clean-up, and is not replaced
        // by an insertion error.
        QCOMPARE(f.outcome->error, QStringLiteral("wait cancelled"));
        QTEST(f.log.lines, "expected");
        QCOMPARE(f.clipboard->contents, userContents);
    }
};

// Runs with a QCoreApplication: an event loop for the threading test, but no display needed.
QTEST_GUILESS_MAIN(ClipboardInsertionTest)
#include "test_clipboard_insertion.moc"
