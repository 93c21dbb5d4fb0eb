// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The X11 clipboard and the paste keystroke under a private Xvfb: what
// another program sees on the clipboard before and after an insertion, a
// paste target that fetches late, an owner that takes the clipboard during
// the paste, owners that refuse or hang (wholly or on one target), and the
// keystroke's modifiers.

#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "insertion/ClipboardPasteInsertionService.h"

#include "XvfbServer.h"
#include "test_x11_clipboard_support.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

#include <QCoroTask>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

using namespace tolka;
using namespace tolka::test;

namespace {

// Stands in for the real keystroke in cases that need no key event. It posts nothing to the X
// server; the service is told it is trusted and that no modifier is held, so it goes straight on
// to postPaste.
class ScriptedKeystroke final : public PasteKeystroke {
public:
    // Runs synchronously inside postPaste, while the service holds the clipboard for the paste, so
    // a case can act at that very moment. It may stay unset.
    std::function<void()> onPost;
    // Counts the calls, so a case can tell that an error came after one paste and not instead of
    // it.
    int posts = 0;
    bool isTrusted() override { return true; }
    bool modifiersHeld() override { return false; }
    QStringList focusedApplication() override { return {}; }
    void postPaste(PasteChord) override
    {
        ++posts;
        if (onPost)
            onPost();
    }
};

// Encodes a half-transparent 3 by 2 picture in memory. The tests compare its encoded bytes, not
// its pixels, so a snapshot that decoded and encoded it again could fail.
QByteArray tinyPng()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray largeImage()
{
    // Far beyond one X request, so the transfer goes in increments (INCR).
    QByteArray bytes(20 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run. Random content also makes a lost, repeated
    // or swapped increment show up in the comparison, which a uniform fill would hide.
    QRandomGenerator generator(6);
    // fillRange counts 32-bit words, not bytes: 20,971,520 / 4 = 5,242,880 words. The size must
    // stay a multiple of 4, or the last bytes would remain uninitialized.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// A raw X window with a WM_CLASS that records the key events it gets.
class KeyRecorder {
public:
    // Returns only when the window is mapped and the focus request has been processed, so a key
    // sent afterwards from another connection reaches this window.
    KeyRecorder(const char *instance, const char *className) : m_display(XOpenDisplay(nullptr))
    {
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
        // XClassHint has non-const pointers, though XSetClassHint only reads the strings; hence
        // the casts.
        XClassHint hint{const_cast<char *>(instance), const_cast<char *>(className)};
        XSetClassHint(m_display, m_window, &hint);
        // The events must be selected before the window is mapped. Otherwise MapNotify would not
        // be reported and the loop below would wait forever.
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        // XSetInputFocus fails with BadMatch on a window that is not viewable, so the focus has to
        // wait for MapNotify.
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        // Sends the buffered requests and waits until the server has handled them. False keeps the
        // queued events.
        XSync(m_display, False);
    }
    ~KeyRecorder()
    {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    Display *display() const { return m_display; }

    // The state of the first press of the key, once its release has arrived.
    std::optional<unsigned int> statePressing(KeySym key)
    {
        // Key events carry keycodes. Comparing those rather than keysyms keeps the match
        // independent of Shift, which would turn v into V.
        const KeyCode v = XKeysymToKeycode(m_display, key);
        std::optional<unsigned int> state;
        for (;;) {
            // Empties Xlib's own queue before polling. Events already read from the socket sit
            // there, and poll would not see them.
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                // An X event's state holds the modifiers as they were just before it. Only the
                // first press counts, so auto-repeat cannot overwrite the value.
                if (event.type == KeyPress && event.xkey.keycode == v && !state)
                    state = event.xkey.state;
                // Waiting for the release means the whole keystroke has come through. A release
                // without an earlier press gives nullopt.
                if (event.type == KeyRelease && event.xkey.keycode == v)
                    return state;
            }
            pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
            // The 5 seconds are a limit on silence: each batch of events starts the wait anew. A
            // timeout or a poll error gives nullopt.
            if (poll(&descriptor, 1, 5000) <= 0)
                return std::nullopt;
        }
    }

private:
    Display *m_display;
    Window m_window;
};

// Turns the snapshot's result into a reference parameter, so the task itself has no result and
// fits runTask. Both referenced objects must outlive the task.
QCoro::Task<> snapshotInto(X11Clipboard &clipboard, ClipboardSnapshot &out)
{
    // Written only when the snapshot has finished. Until then the caller's old value stays, which
    // lets callers recognize a result that did not arrive.
    out = co_await clipboard.snapshot();
}

QStringList namesOf(const ClipboardSnapshot &snapshot)
{
    QStringList names;
    for (const ClipboardTarget &target : snapshot)
        names << target.name;
    return names;
}

// A missing target and a target with empty data both give an empty array, so use namesOf where the
// difference matters.
QByteArray dataOf(const ClipboardSnapshot &snapshot, const QString &name)
{
    for (const ClipboardTarget &target : snapshot) {
        if (target.name == name)
            return target.data;
    }
    return {};
}

// The time the owner took the clipboard differs by nature.
std::optional<ClipboardContents> withoutTimestamp(std::optional<ClipboardContents> contents)
{
    if (contents)
        contents->removeIf([](const auto &entry) { return entry.first == QLatin1String("TIMESTAMP"); });
    return contents;
}

} // namespace

// All cases share one X11Clipboard, as one running program would. What a case leaves in it is
// still there for the next, apart from the clearing in init().
class X11ClipboardTest : public QObject {
    Q_OBJECT

    std::shared_ptr<X11Clipboard> m_clipboard;

    // The keystroke and the text are taken by value and the service is a local, so all three live
    // in the coroutine frame until the insertion ends. References would dangle once the caller's
    // temporaries were gone.
    QCoro::Task<> insertWith(std::shared_ptr<PasteKeystroke> keystroke, QString text, InsertionTimings timings = {})
    {
        ClipboardPasteInsertionService service(m_clipboard, std::move(keystroke), systemTimers(), timings);
        co_await service.insert(text);
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip all the cases, so a missing helper is reported once by its
    // path and not as a series of odd clipboard errors.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QStringLiteral(TOLKA_CLIPBOARD_HELPER)), TOLKA_CLIPBOARD_HELPER);
        m_clipboard = std::make_shared<X11Clipboard>();
    }

    // Qt Test calls this before each data row too, so a row does not start with the contents its
    // predecessor left.
    void init() { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

    void insertionPutsBackWhatOthersSaw_data()
    {
        QTest::addColumn<ClipboardContents>("original");
        QTest::newRow("plain text") << ClipboardContents{{"text/plain", "the user's own text \xE2\x9C\x93"}};
        QTest::newRow("text, html and png from one owner")
            << ClipboardContents{{"text/plain", "bold words"},
                                 {"text/html", "<meta charset=\"utf-8\"><b>bold</b> words"},
                                 {"image/png", tinyPng()}};
        QTest::newRow("20 MB image, sent in increments") << ClipboardContents{{"image/png", largeImage()}};
        // With no contents beforehand there must be none afterwards either: both reads give
        // nullopt rather than an empty list.
        QTest::newRow("empty clipboard") << ClipboardContents{};
    }

    // Reads the clipboard before and after a real paste into a GTK entry and compares the two
    // readings. Comparing with the original alone would miss targets that the owner's toolkit adds
    // by itself.
    void insertionPutsBackWhatOthersSaw()
    {
        QFETCH(ClipboardContents, original);
        ClipboardHelper owner;
        if (!original.isEmpty())
            QCOMPARE(owner.own(original), QString());
        QString error;
        const auto before = withoutTimestamp(readClipboard(error));
        QCOMPARE(error, QString());
        // Makes sure that the owner really serves the original, so that the final comparison
        // cannot succeed on two equally wrong readings.
        for (const auto &[format, data] : original)
            QVERIFY2(entry(before, format) == data, qPrintable(format + QStringLiteral(": ") + describe(before)));
        // Tells no contents from an empty list: the first reading has a value exactly when the row
        // put something on the clipboard.
        QCOMPARE(before.has_value(), !original.isEmpty());

        ZenityEntry target;
        QCOMPARE(target.start(), QString());
        const QString dictated = QStringLiteral("dictated words, and more");
        // The real keystroke goes to whichever window has the focus, so the entry must have
        // started before this. The generous limit leaves room for saving and restoring 20 MB.
        QCOMPARE(runTask(insertWith(std::make_shared<X11PasteKeystroke>(), dictated), 60000), QString());
        QString printed;
        QCOMPARE(target.submit(printed), QString());
        QCOMPARE(printed, dictated);

        // The same targets, in the same order, with the same bytes.
        const auto after = withoutTimestamp(readClipboard(error));
        QCOMPARE(error, QString());
        QVERIFY2(after == before, qPrintable(describe(after) + QStringLiteral(" instead of ") + describe(before)));
    }

    void lateFetchGetsTheDictatedText()
    {
        // X11 selections are fetched when the target handles the paste; one
        // that takes longer than the usual pause must still get the text.
        ClipboardHelper owner;
        QCOMPARE(owner.own({{"text/plain", "the user's own text"}}), QString());
        ClipboardHelper lateReader;
        auto keystroke = std::make_shared<ScriptedKeystroke>();
        // The reader starts from within postPaste, so its delay counts from the keystroke and not
        // from the start of the insertion.
        keystroke->onPost = [&] { lateReader.startRead(400); };
        InsertionTimings timings;
        // Far beyond the watchdog: the restore must follow the fetch.
        timings.fetchBound = std::chrono::minutes(10);
        // Fails after 30 seconds, while the bound above is 600 seconds. An insertion that waited
        // out the bound instead of noticing the fetch could not pass.
        QCOMPARE(runTask(insertWith(keystroke, QStringLiteral("late but right")), 30000), QString());

        QString error;
        const auto during = lateReader.finishRead(error);
        QCOMPARE(error, QString());
        QVERIFY2(entry(during, "text/plain") == QByteArray("late but right"), qPrintable(describe(during)));
        const auto after = readClipboard(error);
        QCOMPARE(entry(after, "text/plain"), QByteArray("the user's own text"));
        // The restored contents are the user's own again, so the mark that goes with dictated text
        // must be gone.
        QCOMPARE(entry(after, X11Clipboard::passwordManagerHint), QByteArray());
    }

    void temporaryTextIsKeptOutOfClipboardHistories()
    {
        m_clipboard->offerText(QStringLiteral("dictated"));
        QVERIFY(m_clipboard->ownsContents());
        // Our own contents, read as often as asked, stay ours.
        const ClipboardSnapshot first = QCoro::waitFor(m_clipboard->snapshot());
        // waitFor runs a nested event loop until the task ends. The second reading must equal the
        // first, target by target, and leave the ownership as it was.
        QCOMPARE(QCoro::waitFor(m_clipboard->snapshot()), first);
        QCOMPARE(first.value(0).data, QByteArray("dictated"));
        QString error;
        const auto contents = readClipboard(error);
        QCOMPARE(error, QString());
        QCOMPARE(entry(contents, "text/plain"), QByteArray("dictated"));
        // The mark travels as a target of its own beside the text, so a clipboard history can
        // recognize it without looking at the words.
        QCOMPARE(entry(contents, X11Clipboard::passwordManagerHint), QByteArray("secret"));
        // Restoring an empty snapshot gives the clipboard up, and the next reading finds no
        // contents at all.
        m_clipboard->restore({});
        QCOMPARE(readClipboard(error), std::nullopt);
    }

    // Another client takes the clipboard, and the dictated text goes on
    // before this process has handled the news of it: the text must still
    // become the contents, in both directions of a paste.
    void takingTheClipboardRightAfterAnotherOwnerSucceeds()
    {
        // To the X server a second connection is a separate client, even within one process. Its
        // takeover reaches Qt as an event on Qt's own connection, which stays unread until the
        // event loop runs.
        Display *other = XOpenDisplay(nullptr);
        QVERIFY(other);
        // The window is not mapped. It exists because a selection must be owned by a window.
        const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboardAtom = XInternAtom(other, "CLIPBOARD", False);
        // The first pass takes the clipboard with offerText, the second, marked by the empty
        // string, with restore.
        for (const QString &text : {QStringLiteral("dictated"), QString()}) {
            m_clipboard->offerText(QStringLiteral("earlier"));
            // Qt has handled every event so far; the server's clock moves on.
            QTest::qWait(50);
            // With CurrentTime the server records its present clock as the time of the change. It
            // silently ignores a later claim with an older timestamp, so a claim dated by the last
            // event Qt handled would have no effect.
            XSetSelectionOwner(other, clipboardAtom, window, CurrentTime);
            XSync(other, False);
            QCOMPARE(XGetSelectionOwner(other, clipboardAtom), window);
            if (!text.isEmpty()) {
                m_clipboard->offerText(text);
                QVERIFY(m_clipboard->ownsContents());
                // Asks the server, since ownsContents() gives the clipboard object's own view,
                // which an ignored claim might leave wrong.
                QVERIFY(XGetSelectionOwner(other, clipboardAtom) != window);
            } else {
                // A restore of what another owner held, over its successor.
                m_clipboard->restore({{QStringLiteral("text/plain"), "put back"}});
                QVERIFY(XGetSelectionOwner(other, clipboardAtom) != window);
            }
        }
        // The window has lost the clipboard by now, so destroying it does not empty the contents
        // read below.
        XDestroyWindow(other, window);
        XCloseDisplay(other);
        QString error;
        QCOMPARE(entry(readClipboard(error), "text/plain"), QByteArray("put back"));
        m_clipboard->restore({});
    }

    void ownerTakingTheClipboardDuringThePasteKeepsIt()
    {
        ClipboardHelper owner;
        QCOMPARE(owner.own({{"text/plain", "before"}}), QString());
        ClipboardHelper newcomer;
        QString newcomerError;
        auto keystroke = std::make_shared<ScriptedKeystroke>();
        // The error is stored and checked later, because a QCOMPARE in here would only leave the
        // lambda and let the case go on.
        keystroke->onPost = [&] { newcomerError = newcomer.own({{"text/plain", "theirs"}}); };
        InsertionTimings timings;
        // No one fetches the dictated text in this case, so a short bound keeps the wait for a
        // fetch brief.
        timings.fetchBound = std::chrono::milliseconds(300);
        // Nobody pasted the text meanwhile.
        QCOMPARE(runTask(insertWith(keystroke, QStringLiteral("dictated")), 30000),
                 TextInsertionError::messageFor(TextInsertionError::Code::NotTaken));
        QCOMPARE(newcomerError, QString());
        // The paste was posted once: the NotTaken error reports its result, and the service did
        // not try again.
        QCOMPARE(keystroke->posts, 1);

        QString error;
        const auto after = readClipboard(error);
        QCOMPARE(error, QString());
        QCOMPARE(entry(after, "text/plain"), QByteArray("theirs"));
        // The earlier text "before" must not be put back over the newcomer's. The insertion leaves
        // a clipboard it has lost alone.
        QVERIFY(!m_clipboard->ownsContents());
    }

    // The owner "qt" offers the expected contents through the helper's own(); any other name
    // selects a mode of its raw owner. The absent names must not occur in the snapshot.
    void snapshotKeepsReadableContentTargets_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<ClipboardContents>("expected");
        QTest::addColumn<QStringList>("absent");
        // These targets describe or steer the transfer and hold no contents. A saved TIMESTAMP,
        // for instance, would be wrong as soon as somebody else owned the clipboard.
        const QStringList protocol = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};
        // The custom data starts with a zero byte, so its length is given: without the 3 the array
        // would end at once, and data cut at a zero would go unnoticed.
        QTest::newRow("Qt owner: protocol targets left out")
            << "qt" << ClipboardContents{{"text/plain", "plain"}, {"application/x-custom", QByteArray("\0\1\2", 3)}}
            << protocol;
        QTest::newRow("raw owner refusing one of its targets") << "refuse" << ClipboardContents{{"text/plain", "kept"}}
                                                               << protocol + QStringList{"application/x-unreadable"};
        QTest::newRow("raw owner never answering one target: the later one is still read")
            << "hang-one" << ClipboardContents{{"text/plain", "before"}, {"text/html", "<b>after</b>"}}
            << protocol + QStringList{"application/x-hang"};
        QTest::newRow("raw owner stopping an answer sent in increments: the next target is still read")
            << "incr-stall" << ClipboardContents{{"text/plain", "after"}} << protocol + QStringList{"image/png"};
    }

    void snapshotKeepsReadableContentTargets()
    {
        QFETCH(QString, owner);
        QFETCH(ClipboardContents, expected);
        QFETCH(QStringList, absent);
        ClipboardHelper helper;
        QCOMPARE(owner == QLatin1String("qt") ? helper.own(expected) : helper.rawOwner(owner), QString());

        // The event loop keeps going while the owner is asked: a timer due
        // long before the snapshot can end fires before it does.
        ClipboardSnapshot snapshot;
        bool snapshotDone = false;
        // Stays unset if the timer does not fire at all, so that case cannot pass for a timer that
        // fired in time.
        std::optional<bool> doneWhenTimerFired;
        // Started before the snapshot, so that it falls due while a silent owner is still being
        // waited for. Reading false then shows that the event loop was running.
        QTimer::singleShot(20, [&] { doneWhenTimerFired = snapshotDone; });
        // The lambda captures nothing and takes its references as parameters. Captures live in the
        // lambda object, a temporary that is gone after this statement, while the coroutine may
        // still be suspended.
        auto task = [](X11Clipboard &clipboard, ClipboardSnapshot &out, bool &done) -> QCoro::Task<> {
            co_await snapshotInto(clipboard, out);
            done = true;
        }(*m_clipboard, snapshot, snapshotDone);
        // The watchdog: four targets at most, each bounded.
        QVERIFY2(spinUntil([&] { return snapshotDone; }, 10000), "the snapshot did not finish");
        // Only these owners are sure to outlast the 20 ms. The others may answer sooner, so
        // nothing is asked of the timer there.
        if (owner == QLatin1String("hang-one") || owner == QLatin1String("incr-stall"))
            QCOMPARE(doneWhenTimerFired, std::optional<bool>(false));

        // Extra targets are allowed, since a toolkit may offer the same text under further names.
        // Only the expected and the absent ones are checked.
        for (const auto &[name, data] : expected)
            QVERIFY2(dataOf(snapshot, name) == data,
                     qPrintable(name + QStringLiteral(" in ") + namesOf(snapshot).join(',')));
        for (const QString &name : absent)
            QVERIFY2(!namesOf(snapshot).contains(name), qPrintable(name));
    }

    void ownerNeverAnsweringGivesAnEmptySnapshot()
    {
        // Not even its list of targets: nothing can be kept, and the
        // dictation goes on after one bound.
        ClipboardHelper helper;
        QCOMPARE(helper.rawOwner(QStringLiteral("hang")), QString());
        // The placeholder makes the comparison fail if the snapshot ends without a result; an
        // empty start value would look like success.
        ClipboardSnapshot snapshot{{QStringLiteral("unset"), {}}};
        QCOMPARE(runTask(snapshotInto(*m_clipboard, snapshot), 10000), QString());
        QCOMPARE(snapshot, ClipboardSnapshot());
    }

    void emptyClipboardHasNoTargets()
    {
        ClipboardSnapshot snapshot{{QStringLiteral("unset"), {}}};
        QCOMPARE(runTask(snapshotInto(*m_clipboard, snapshot), 10000), QString());
        QCOMPARE(snapshot, ClipboardSnapshot());
    }

    void ourOwnContentsComeBackAsTheyWent()
    {
        // One X target name and one MIME name. The snapshot must return both unchanged and in this
        // order, while readers below find the first one as text/plain.
        const ClipboardSnapshot contents = {{QStringLiteral("UTF8_STRING"), "ours"},
                                            {QStringLiteral("text/html"), "<i>ours</i>"}};
        m_clipboard->restore(contents);
        QVERIFY(m_clipboard->ownsContents());
        ClipboardSnapshot snapshot;
        QCOMPARE(runTask(snapshotInto(*m_clipboard, snapshot), 10000), QString());
        QCOMPARE(snapshot, contents);
        QString error;
        const auto seen = readClipboard(error);
        QCOMPARE(entry(seen, "text/plain"), QByteArray("ours"));
        QCOMPARE(entry(seen, "text/html"), QByteArray("<i>ours</i>"));
    }

    void holdsExactlyComparesAnotherOwnersText_data()
    {
        QTest::addColumn<ClipboardContents>("contents");
        QTest::addColumn<bool>("holds");
        const QByteArray text = "two\nlines \xE2\x9C\x93";
        QTest::newRow("the same text") << ClipboardContents{{"text/plain", text}} << true;
        // A mere beginning of the text: a comparison that stopped at the shorter length would
        // wrongly accept it.
        QTest::newRow("another text") << ClipboardContents{{"text/plain", "two\nlines"}} << false;
        // The mark shows that the text is only there for a paste, so it does not count as held
        // even though the words are equal.
        QTest::newRow("the same text from another Tolka")
            << ClipboardContents{{"text/plain", text}, {X11Clipboard::passwordManagerHint, "secret"}} << false;
    }

    void holdsExactlyComparesAnotherOwnersText()
    {
        QFETCH(ClipboardContents, contents);
        ClipboardHelper owner;
        QCOMPARE(owner.own(contents), QString());
        // Doubles as the sign of completion: it has no value until the coroutine has its answer.
        std::optional<bool> holds;
        auto task = [](X11Clipboard &clipboard, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await clipboard.holdsExactly(QString::fromUtf8("two\nlines \xE2\x9C\x93"));
        }(*m_clipboard, holds);
        QVERIFY2(spinUntil([&] { return holds.has_value(); }, 10000), "holdsExactly did not finish");
        QTEST(*holds, "holds");
    }

    void releasingHeldModifiersIsAnnounced()
    {
        KeyRecorder recorder("gedit", "Gedit");
        X11PasteKeystroke keystroke;
        int announced = 0;
        QObject::connect(&keystroke, &PasteKeystroke::modifiersReleased, [&] { ++announced; });
        const KeyCode shift = XKeysymToKeycode(recorder.display(), XK_Shift_L);
        // XTest changes the key state of the whole server, so the keystroke object sees the Shift
        // through its own connection.
        XTestFakeKeyEvent(recorder.display(), shift, True, CurrentTime);
        // Without this the request could still be in Xlib's buffer when the next line asks for the
        // modifiers.
        XSync(recorder.display(), False);
        QVERIFY(keystroke.modifiersHeld());
        // The condition is never true, so this simply runs the event loop for 50 ms, long enough
        // for a premature announcement to show.
        spinUntil([] { return false; }, 50);
        QCOMPARE(announced, 0);
        XTestFakeKeyEvent(recorder.display(), shift, False, CurrentTime);
        XSync(recorder.display(), False);
        QVERIFY2(spinUntil([&] { return announced > 0; }, 5000), "the release was not announced");
        QVERIFY(!keystroke.modifiersHeld());
    }

    // Instance and class form the window's WM_CLASS, from which the chord is chosen. The expected
    // state is that of the key press itself.
    void keystrokeCarriesOnlyThePasteModifiers_data()
    {
        QTest::addColumn<QByteArray>("instance");
        QTest::addColumn<QByteArray>("className");
        QTest::addColumn<bool>("holdShift");
        QTest::addColumn<unsigned int>("expectedState");
        QTest::addColumn<unsigned int>("key");
        const unsigned int ctrl = ControlMask;
        const unsigned int ctrlShift = ControlMask | ShiftMask;
        const unsigned int v = XK_v;
        QTest::newRow("editor: Ctrl+V") << QByteArray("gedit") << QByteArray("Gedit") << false << ctrl << v;
        QTest::newRow("xterm: Shift+Insert")
            << QByteArray("xterm") << QByteArray("XTerm") << false << unsigned(ShiftMask) << unsigned(XK_Insert);
        QTest::newRow("urxvt: Ctrl+Alt+V")
            << QByteArray("urxvt") << QByteArray("URxvt") << false << unsigned(ControlMask | Mod1Mask) << v;
        QTest::newRow("gnome-terminal's server window")
            << QByteArray("gnome-terminal-server") << QByteArray("Gnome-terminal") << false << ctrlShift << v;
        // If the held Shift stayed down, the state would be ControlMask | ShiftMask = 4 | 1 = 5
        // instead of 4.
        QTest::newRow("held Shift released before the paste")
            << QByteArray("gedit") << QByteArray("Gedit") << true << ctrl << v;
        // Here Shift belongs to the chord itself, so clearing the held one must not cost the paste
        // its own.
        QTest::newRow("held Shift in a terminal")
            << QByteArray("kitty") << QByteArray("kitty") << true << ctrlShift << v;
    }

    void keystrokeCarriesOnlyThePasteModifiers()
    {
        QFETCH(QByteArray, instance);
        QFETCH(QByteArray, className);
        QFETCH(bool, holdShift);
        QFETCH(unsigned int, expectedState);
        QFETCH(unsigned int, key);
        KeyRecorder recorder(instance.constData(), className.constData());
        X11PasteKeystroke keystroke;
        QVERIFY(keystroke.isTrusted());
        QVERIFY(!keystroke.modifiersHeld());
        if (holdShift) {
            XTestFakeKeyEvent(recorder.display(), XKeysymToKeycode(recorder.display(), XK_Shift_L), True, CurrentTime);
            XSync(recorder.display(), False);
            QVERIFY(keystroke.modifiersHeld());
        }
        // WM_CLASS gives the instance first and the class second, and the list must keep that
        // order.
        QCOMPARE(keystroke.focusedApplication(),
                 (QStringList{QString::fromLatin1(instance), QString::fromLatin1(className)}));
        keystroke.postPaste(pasteMethodFor(keystroke.focusedApplication()).chord);
        const auto state = recorder.statePressing(KeySym(key));
        QVERIFY2(state, "no paste key press arrived");
        // The low eight bits are the modifiers from Shift to Mod5; the higher ones, such as
        // pointer buttons, are masked off. Ctrl+Alt+V gives 4 | 8 = 12. Lock modifiers remain, so
        // a stray Caps Lock would fail the comparison.
        QCOMPARE(*state & 0xff, expectedState);
        // The test sent no release for the Shift it pressed, so posting the paste must have let it
        // go and not pressed it again.
        QVERIFY(!keystroke.modifiersHeld());
    }
};

int main(int argc, char **argv)
{
    // Declared first and therefore destroyed last, after the application has closed its connection
    // to this server.
    XvfbServer xvfb;
    const QString error = startPrivateDisplay(xvfb);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Must be set before QGuiApplication is constructed, which loads the platform plugin and
    // connects to the display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    X11ClipboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_x11_clipboard.moc"
