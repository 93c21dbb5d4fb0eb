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
    std::shared_ptr<ManualTimers> timers;
    QStringList lines;
    void add(const QString &line) { lines << QStringLiteral("%1 %2").arg(timers->now().count()).arg(line); }
};

class FakePasteboard final : public Pasteboard {
public:
    explicit FakePasteboard(Log &log) : m_log(log) {}
    PasteboardSnapshot contents;
    bool othersCopied = false;
    QPointer<PasteServedWatch> watch;
    QThread *snapshotThread = nullptr;

    PasteboardSnapshot snapshotItems() override
    {
        snapshotThread = QThread::currentThread();
        m_log.add(QStringLiteral("snapshot"));
        return contents;
    }
    void clearContents() override
    {
        m_log.add(QStringLiteral("clear"));
        contents.clear();
    }
    void setString(const QString &text) override
    {
        m_log.add(QStringLiteral("set '%1'").arg(text));
        contents = {PasteboardItem{{{QStringLiteral("text/plain"), text.toUtf8()}}}};
    }
    void writeItems(const PasteboardSnapshot &items) override
    {
        m_log.add(QStringLiteral("write %1 items").arg(items.size()));
        contents = items;
    }
    bool ownsContents() override { return !othersCopied; }
    std::unique_ptr<PasteServedWatch> watchPasteServed() override
    {
        m_log.add(QStringLiteral("watch"));
        auto made = std::make_unique<PasteServedWatch>();
        watch = made.get();
        return made;
    }

private:
    Log &m_log;
};

class FakeKeystroke final : public PasteKeystroke {
public:
    explicit FakeKeystroke(Log &log) : m_log(log) {}
    bool trusted = true;
    // Polls answered "held" before the modifiers count as released.
    int heldPolls = 0;
    std::function<void()> onPost;

    bool isTrusted() override { return trusted; }
    bool modifiersHeld() override
    {
        if (heldPolls <= 0)
            return false;
        --heldPolls;
        return true;
    }
    void postCommandV() override
    {
        m_log.add(QStringLiteral("paste"));
        if (onPost)
            onPost();
    }

private:
    Log &m_log;
};

// Sleeps through ManualTimers, but the sleep numbered failAt throws.
class FailingTimers final : public Timers {
public:
    FailingTimers(std::shared_ptr<ManualTimers> inner, int failAt) : m_inner(std::move(inner)), m_failAt(failAt) {}
    QCoro::Task<> sleep(std::chrono::milliseconds delay) override
    {
        if (++m_calls == m_failAt)
            throw std::runtime_error("wait cancelled");
        co_await m_inner->sleep(delay);
    }

private:
    std::shared_ptr<ManualTimers> m_inner;
    int m_failAt;
    int m_calls = 0;
};

struct Outcome {
    bool done = false;
    QString error;
};

QCoro::Task<> run(TextInsertionService &service, QString text, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await service.insert(text);
    } catch (const std::exception &e) {
        outcome->error = QString::fromUtf8(e.what());
    }
    outcome->done = true;
}

const PasteboardSnapshot userContents = {
    PasteboardItem{{{QStringLiteral("text/plain"), "mine"}, {QStringLiteral("image/png"), QByteArray("\x89PNG", 4)}}},
    PasteboardItem{{{QStringLiteral("text/uri-list"), "file:///tmp/a"}}},
};

struct Fixture {
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    Log log{timers, {}};
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>(log);
    std::shared_ptr<FakeKeystroke> keystroke = std::make_shared<FakeKeystroke>(log);
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    QCoro::Task<> start(const QString &text, std::shared_ptr<Timers> timersToUse = nullptr)
    {
        service = std::make_unique<ClipboardPasteInsertionService>(pasteboard, keystroke,
                                                                   timersToUse ? timersToUse : timers);
        return run(*service, text, outcome);
    }
    std::unique_ptr<ClipboardPasteInsertionService> service;
};

} // namespace

class ClipboardInsertionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stepsInOrder_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QStringList>("expected");
        const QStringList start = {"0 snapshot", "0 clear", "0 set 'hello there'", "15 watch", "15 paste"};
        QTest::newRow("fetched at the keystroke: back after 65 ms")
            << "at paste" << start + QStringList{"80 clear", "80 write 2 items"};
        QTest::newRow("fetched 300 ms after the keystroke: back at the next check")
            << "at 315" << start + QStringList{"320 clear", "320 write 2 items"};
        QTest::newRow("never fetched: back after the 1 s bound")
            << "never" << start + QStringList{"1080 clear", "1080 write 2 items"};
    }

    void stepsInOrder()
    {
        QFETCH(QString, served);
        Fixture f;
        f.pasteboard->contents = userContents;
        if (served == QLatin1String("at paste"))
            f.keystroke->onPost = [&] { f.pasteboard->watch->markServed(); };
        auto task = f.start(QStringLiteral("hello there"));
        if (served == QLatin1String("at 315")) {
            f.timers->advance(315ms);
            QVERIFY(!f.outcome->done);
            f.pasteboard->watch->markServed();
        }
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        QCOMPARE(f.outcome->error, QString());
        QTEST(f.log.lines, "expected");
        QCOMPARE(f.pasteboard->contents, userContents);
    }

    void refusalsTouchNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("error");
        const QString accessibility = TextInsertionError::messageFor(TextInsertionError::Code::AccessibilityNotGranted);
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
        QVERIFY(f.outcome->done);
        QTEST(f.outcome->error, "error");
        QCOMPARE(f.log.lines, QStringList());
    }

    void whitespaceIsPastedAsItIs()
    {
        Fixture f;
        auto task = f.start(QStringLiteral(" "));
        f.timers->advance(2000ms);
        QCOMPARE(f.outcome->error, QString());
        QVERIFY(f.log.lines.contains(QStringLiteral("0 set ' '")));
        QVERIFY(f.log.lines.contains(QStringLiteral("15 paste")));
    }

    void emptyClipboardStaysEmpty()
    {
        Fixture f;
        f.keystroke->onPost = [&] { f.pasteboard->watch->markServed(); };
        auto task = f.start(QStringLiteral("x"));
        f.timers->advance(2000ms);
        QCOMPARE(f.log.lines.mid(5), QStringList{"80 clear"});
        QCOMPARE(f.pasteboard->contents, PasteboardSnapshot());
    }

    void anotherCopyDuringThePasteIsLeftAlone()
    {
        Fixture f;
        f.pasteboard->contents = userContents;
        const PasteboardSnapshot theirs = {PasteboardItem{{{QStringLiteral("text/plain"), "theirs"}}}};
        f.keystroke->onPost = [&] {
            f.pasteboard->contents = theirs;
            f.pasteboard->othersCopied = true;
        };
        auto task = f.start(QStringLiteral("x"));
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        QCOMPARE(f.log.lines.size(), 5);
        QCOMPARE(f.pasteboard->contents, theirs);
    }

    void heldModifiersDelayThePaste_data()
    {
        QTest::addColumn<int>("heldPolls");
        QTest::addColumn<QString>("paste");
        QTest::newRow("none held") << 0 << "15 paste";
        QTest::newRow("released after two polls") << 2 << "35 paste";
        QTest::newRow("never released: bounded") << 1000 << "315 paste";
    }

    void heldModifiersDelayThePaste()
    {
        QFETCH(int, heldPolls);
        Fixture f;
        f.keystroke->heldPolls = heldPolls;
        auto task = f.start(QStringLiteral("x"));
        f.timers->advance(3000ms);
        QVERIFY(f.outcome->done);
        QTEST(f.log.lines.value(4), "paste");
    }

    void calledOffTheMainThreadItWorksOnTheMainThread()
    {
        // The clipboard is served by the main thread's event loop.
        Fixture f;
        f.keystroke->onPost = [&] { f.pasteboard->watch->markServed(); };
        std::optional<QCoro::Task<>> task;
        std::unique_ptr<QThread> worker(QThread::create([&] { task.emplace(f.start(QStringLiteral("x"))); }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(f.pasteboard->snapshotThread != nullptr, 10000);
        QCOMPARE(f.pasteboard->snapshotThread, QThread::currentThread());
        f.timers->advance(2000ms);
        QVERIFY(f.outcome->done);
        QCOMPARE(f.outcome->error, QString());
    }

    void endedWaitPutsTheUserContentsBack_data()
    {
        QTest::addColumn<int>("failingSleep");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("before the keystroke")
            << 1 << QStringList{"0 snapshot", "0 clear", "0 set 'x'", "0 clear", "0 write 2 items"};
        QTest::newRow("after the keystroke")
            << 2 << QStringList{"0 snapshot", "0 clear", "0 set 'x'", "15 watch", "15 paste", "15 clear",
                                "15 write 2 items"};
    }

    void endedWaitPutsTheUserContentsBack()
    {
        QFETCH(int, failingSleep);
        Fixture f;
        f.pasteboard->contents = userContents;
        auto task = f.start(QStringLiteral("x"), std::make_shared<FailingTimers>(f.timers, failingSleep));
        f.timers->advance(3000ms);
        QVERIFY(f.outcome->done);
        QCOMPARE(f.outcome->error, QStringLiteral("wait cancelled"));
        QTEST(f.log.lines, "expected");
        QCOMPARE(f.pasteboard->contents, userContents);
    }
};

QTEST_GUILESS_MAIN(ClipboardInsertionTest)
#include "test_clipboard_insertion.moc"
