// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The data-control clipboard against a real compositor: sway headless, with
// wl-clipboard's wl-copy and wl-paste as the other clients, the way a
// Wayland application copies and pastes.

#include "AwaitWithWatchdog.h"
#include "ProcessStop.h"
#include "SwayServer.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"
#include "platform/wayland/WaylandPipes.h"
#include "platform/wayland/protocols/wlr-data-control-unstable-v1-client-protocol.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace tolka::wayland;
using tolka::test::SwayServer;

namespace {

// A PNG header and IHDR followed by noise: binary, with NULs, larger than a
// pipe's buffer, so a short read or a text conversion shows.
QByteArray imageBytes()
{
    // These are 33 bytes, and the loop below adds 4 at a time while the size is under 307,200, so
    // it stops at 33 + 76,792 * 4 = 307,201 bytes.
    QByteArray bytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000100000001008060000001ff3ff61");
    // The fixed seed gives the same noise in each run, so a mismatch can be reproduced.
    QRandomGenerator generator(12);
    while (bytes.size() < 300 * 1024) {
        const quint32 word = generator.generate();
        bytes.append(reinterpret_cast<const char *>(&word), sizeof word);
    }
    // Puts in a NUL whatever the noise holds. Index 100 lies past the 33 header bytes, which stay
    // intact.
    bytes[100] = '\0';
    return bytes;
}

// A selection owner on a connection of its own that answers one type and
// never answers (nor closes) the other, as a hung application would.
class StallingOwner {
public:
    // Takes the selection as soon as it is made, so the connection must already have its globals
    // and seat; the caller waits for hasGlobals() first. Only a reference is kept, so the
    // connection has to outlive this object.
    explicit StallingOwner(WaylandConnection &connection) : m_connection(connection)
    {
        // Static because libwayland keeps the pointer to the listener instead of copying it; a
        // local one would dangle when the first event comes.
        static const zwlr_data_control_source_v1_listener listener = {
            .send = &StallingOwner::handleSend,
            .cancelled = [](void *, zwlr_data_control_source_v1 *) {},
        };
        m_manager = m_connection.bind<zwlr_data_control_manager_v1>(&zwlr_data_control_manager_v1_interface, 1);
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_connection.seat());
        m_source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        zwlr_data_control_source_v1_add_listener(m_source, &listener, this);
        // Types have to be offered before set_selection; the protocol treats a later offer as an
        // error. The unanswered type goes first, so a reader that follows the order of the offers
        // meets it before the one that works.
        zwlr_data_control_source_v1_offer(m_source, "application/x-never-answered");
        zwlr_data_control_source_v1_offer(m_source, "text/plain");
        zwlr_data_control_device_v1_set_selection(m_device, m_source);
        // Requests only collect in the client's buffer until they are flushed.
        m_connection.flush();
    }
    ~StallingOwner()
    {
        // What the manager made goes before the manager. The flush at the end sends the destroy
        // requests while the connection is still there. The held descriptors are members, so they
        // outlive this body.
        zwlr_data_control_source_v1_destroy(m_source);
        zwlr_data_control_device_v1_destroy(m_device);
        zwlr_data_control_manager_v1_destroy(m_manager);
        m_connection.flush();
    }

private:
    // Runs when the owner's connection dispatches its events. The descriptor is the write end of
    // the reader's pipe and belongs to us on arrival. For text/plain it goes out of scope on
    // return, which gives the reader its end of file; for the other type it is kept, so the reader
    // gets neither data nor an end.
    static void handleSend(void *data, zwlr_data_control_source_v1 *, const char *mimeType, int32_t fd)
    {
        auto *self = static_cast<StallingOwner *>(data);
        UniqueFd target(fd);
        if (QByteArray(mimeType) == "text/plain") {
            const QByteArray answer("answered");
            // Eight bytes fit in an empty pipe, so this write does not block the thread, which
            // also runs the reader.
            if (::write(target.get(), answer.constData(), size_t(answer.size())) != answer.size())
                qWarning("short write");
            return;
        }
        self->m_held.push_back(std::move(target));
    }

    WaylandConnection &m_connection;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    zwlr_data_control_source_v1 *m_source = nullptr;
    std::vector<UniqueFd> m_held;
};

} // namespace

// One headless compositor and one clipboard object serve all the cases, so each case sets up the
// selection it needs and does not count on an empty start. The other side is either a wl-copy or
// wl-paste process or a second connection inside this process. The latter shares our event loop,
// so its answers are sent only while a wait here lets the loop run.
class TestWaylandClipboard : public QObject {
    Q_OBJECT

private:
    SwayServer m_sway;
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<WaylandDataControlClipboard> m_clipboard;
    // The wl-copy processes of the current case. They hold the copied data and serve it on
    // request, so they must live until the case has read it; cleanup() ends them.
    std::vector<std::unique_ptr<QProcess>> m_owners;

    // Copies through wl-copy, which keeps serving until another selection
    // replaces it; returns once our clipboard sees the new selection.
    bool copyWithWlCopy(const QByteArray &data, const QByteArray &mimeType, bool primary = false)
    {
        // Without this wl-copy forks into the background, and the QProcess would no longer stand
        // for the process that serves the selection.
        QStringList arguments = {QStringLiteral("--foreground")};
        if (!mimeType.isEmpty())
            arguments << QStringLiteral("--type") << QString::fromLatin1(mimeType);
        if (primary)
            arguments << QStringLiteral("--primary");
        auto owner = m_sway.clientProcess(QStringLiteral("wl-copy"), arguments);
        QSignalSpy changed(m_clipboard.get(), &WaylandDataControlClipboard::selectionChanged);
        owner->start();
        if (!owner->waitForStarted(5000))
            return false;
        // The end of input tells wl-copy that the data is complete. QProcess buffers what the pipe
        // cannot take yet, so a large image goes on being written while the wait below runs the
        // event loop.
        owner->write(data);
        owner->closeWriteChannel();
        // Handed over before the wait, so cleanup() stops the process even when the wait times
        // out.
        m_owners.push_back(std::move(owner));
        // For PRIMARY, true means only that wl-copy started and was given its data; nothing here
        // waits for the compositor to take it.
        if (primary)
            return true;
        return QTest::qWaitFor(
            [&] {
                return m_clipboard->selectionMimeTypes().contains(mimeType.isEmpty() ? QByteArrayLiteral("text/plain")
                                                                                     : mimeType);
            },
            10000);
    }

    // When our own clipboard owns the selection, this process has to serve the data while wl-paste
    // waits for it, so the event loop must keep turning during the run. Without an exitCode
    // pointer the code is dropped, and a failed paste shows only in the output.
    QByteArray paste(const QStringList &arguments, int *exitCode = nullptr)
    {
        QByteArray output;
        const int code = m_sway.runClient(QStringLiteral("wl-paste"), arguments, &output);
        if (exitCode)
            *exitCode = code;
        return output;
    }

    // Turns the asynchronous snapshot into a plain value for the tests. A wait that does not
    // finish, or finishes without a value, gives a default-constructed snapshot.
    WaylandClipboardSnapshot takeSnapshot(std::chrono::milliseconds perTarget = std::chrono::milliseconds(1000))
    {
        auto outcome = tolka::test::awaitWithWatchdog(m_clipboard->snapshot(perTarget));
        if (!outcome.finished || !outcome.value)
            return {};
        return *outcome.value;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            QFAIL("wl-clipboard is not installed (Debian package wl-clipboard); run scripts/install-deps.sh --test");
        const QString error = m_sway.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QString connectError;
        m_connection = WaylandConnection::connectTo(m_sway.socketPath(), &connectError);
        QVERIFY2(m_connection, qPrintable(connectError));
        m_clipboard = std::make_unique<WaylandDataControlClipboard>(*m_connection);
        // connectTo() returns before the compositor has announced its globals, so the clipboard
        // becomes available only once the event loop has run.
        QTRY_VERIFY_WITH_TIMEOUT(m_clipboard->isAvailable(), 10000);
    }

    // Runs after each data row, also after a failed one, so no wl-copy lives on into the next.
    void cleanup()
    {
        for (auto &owner : m_owners)
            tolka::test::stopProcess(*owner);
        m_owners.clear();
    }

    void cleanupTestCase()
    {
        // The clipboard works through the connection and the connection through the compositor, so
        // they go in that order.
        m_clipboard.reset();
        m_connection.reset();
        m_sway.stop();
    }

    // The trailing newline shows up a reader that trims text. The image's 307,201 bytes exceed
    // Linux's default pipe size of 65,536, so it cannot arrive in one fill: it takes at least
    // five.
    void snapshotAndRestoreAreByteExact_data()
    {
        QTest::addColumn<QByteArray>("mimeType");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("text: UTF-8 with a newline at the end")
            << QByteArrayLiteral("text/plain;charset=utf-8") << QStringLiteral("Grüße, ça va ✓\n").toUtf8();
        QTest::newRow("image: a PNG larger than a pipe's buffer") << QByteArrayLiteral("image/png") << imageBytes();
    }

    // Goes through one whole dictation: snapshot, offer the text, let another client paste it,
    // restore, then snapshot again as the next dictation would.
    void snapshotAndRestoreAreByteExact()
    {
        QFETCH(QByteArray, mimeType);
        QFETCH(QByteArray, data);
        // Set first and looked at only in the last check, after everything that might have
        // disturbed it.
        QVERIFY(copyWithWlCopy("the user's primary selection", {}, true));
        QVERIFY(copyWithWlCopy(data, mimeType));
        // Kept as the reference for the count of targets and, after the restore, for the types and
        // their order. wl-copy may offer more types than the one asked for, so no fixed number is
        // expected.
        const QList<QByteArray> offered = m_clipboard->selectionMimeTypes();

        const WaylandClipboardSnapshot snapshot = takeSnapshot();
        QVERIFY(snapshot.hadSelection);
        // Checked before the counts, so that a failure names the types that could not be read.
        QVERIFY2(snapshot.unread.isEmpty(), snapshot.unread.join(' ').constData());
        QCOMPARE(snapshot.targets.size(), offered.size());
        const auto kept = std::find_if(snapshot.targets.cbegin(), snapshot.targets.cend(),
                                       [&](const ClipboardTarget &t) { return t.mimeType == mimeType; });
        QVERIFY(kept != snapshot.targets.cend());
        QCOMPARE(kept->data, data);

        // The dictated text, under every text type, marked secret.
        QSignalSpy sent(m_clipboard.get(), &WaylandDataControlClipboard::textSent);
        const QString dictated = QStringLiteral("Dictated words, naïvely.");
        m_clipboard->offerText(dictated);
        QVERIFY(m_clipboard->ownsSelection());
        // wl-paste adds a newline to text unless told not to, which would break the exact
        // comparison.
        QCOMPARE(paste({QStringLiteral("--no-newline"), QStringLiteral("--type"),
                        QStringLiteral("text/plain;charset=utf-8")}),
                 dictated.toUtf8());
        // Waited for before any further paste, so the first signal recorded belongs to the paste
        // above and carries the type it asked for.
        QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), 5000);
        QCOMPARE(sent.first().first().toByteArray(), QByteArrayLiteral("text/plain;charset=utf-8"));
        // wl-paste prints one type to a line; without the trim the last newline would give an
        // empty entry after the split.
        const QList<QByteArray> types = paste({QStringLiteral("--list-types")}).trimmed().split('\n');
        for (const QByteArray &type : WaylandDataControlClipboard::textMimeTypes())
            QVERIFY2(types.contains(type), type.constData());
        QVERIFY(types.contains(WaylandDataControlClipboard::passwordManagerHint()));
        QCOMPARE(paste({QStringLiteral("--no-newline"), QStringLiteral("--type"),
                        QStringLiteral("x-kde-passwordManagerHint")}),
                 QByteArrayLiteral("secret"));

        // Succeeds because the selection is still ours; anotherClientsCopyDuringTheOfferIsKept()
        // has the opposite case.
        QVERIFY(m_clipboard->restore(snapshot));
        QCOMPARE(paste({QStringLiteral("--no-newline"), QStringLiteral("--type"), QString::fromLatin1(mimeType)}),
                 data);
        QList<QByteArray> restoredTypes = paste({QStringLiteral("--list-types")}).trimmed().split('\n');
        // Compares the lists as they stand, so a changed order fails too.
        QCOMPARE(restoredTypes, offered);
        // The next dictation reads the restored selection from ourselves.
        QTRY_COMPARE_WITH_TIMEOUT(m_clipboard->selectionMimeTypes(), offered, 5000);
        const WaylandClipboardSnapshot again = takeSnapshot();
        // Covers the other types as well, where the paste above looked at one.
        QCOMPARE(again.targets, snapshot.targets);
        // PRIMARY was neither read nor replaced.
        QCOMPARE(paste({QStringLiteral("--primary"), QStringLiteral("--no-newline")}),
                 QByteArrayLiteral("the user's primary selection"));
    }

    // A copy the user makes while the dictated text is on offer is newer than the snapshot, so the
    // restore must give way to it.
    void anotherClientsCopyDuringTheOfferIsKept()
    {
        QVERIFY(copyWithWlCopy("before the dictation", "text/plain"));
        const WaylandClipboardSnapshot snapshot = takeSnapshot();
        QVERIFY(snapshot.hadSelection);

        QSignalSpy taken(m_clipboard.get(), &WaylandDataControlClipboard::selectionTakenByOther);
        m_clipboard->offerText(QStringLiteral("dictated"));
        QVERIFY(copyWithWlCopy("copied meanwhile", "text/plain"));
        // The loss arrives as an event, hence the wait; ownsSelection() is asked only after it.
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, 5000);
        QVERIFY(!m_clipboard->ownsSelection());

        // False means that nothing was put back. The paste below confirms it from the outside.
        QVERIFY(!m_clipboard->restore(snapshot));
        QCOMPARE(paste({QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text/plain")}),
                 QByteArrayLiteral("copied meanwhile"));
    }

    void snapshotGoesOnPastATypeThatIsNeverAnswered()
    {
        QString error;
        auto ownerConnection = WaylandConnection::connectTo(m_sway.socketPath(), &error);
        QVERIFY2(ownerConnection, qPrintable(error));
        // StallingOwner binds its objects in its constructor, so the globals have to be there
        // before it is made.
        QTRY_VERIFY_WITH_TIMEOUT(ownerConnection->hasGlobals(), 5000);
        StallingOwner owner(*ownerConnection);
        // StallingOwner offers two types, so this waits until its selection has reached our
        // clipboard.
        QTRY_COMPARE_WITH_TIMEOUT(m_clipboard->selectionMimeTypes().size(), 2, 5000);

        // One stalled type should cost about 300 ms. The 5 s watchdog leaves a wide margin, so
        // running into it means that the limit did not work.
        auto outcome = tolka::test::awaitWithWatchdog(m_clipboard->snapshot(std::chrono::milliseconds(300)),
                                                      std::chrono::seconds(5));
        QVERIFY2(outcome.finished, "the snapshot waited on the owner that never answers");
        QVERIFY(outcome.value->hadSelection);
        // The type that was answered is kept in full, and the other is reported as unread instead
        // of vanishing or failing the whole snapshot.
        QCOMPARE(outcome.value->targets, (QList<ClipboardTarget>{{"text/plain", "answered"}}));
        QCOMPARE(outcome.value->unread, QList<QByteArray>{"application/x-never-answered"});
    }

    void textFetchedSaysWhetherTheTargetGotTheText_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("a target pastes the text") << QStringLiteral("paste") << true;
        // Reading the hint is a transfer from our offer too, but not one of the text, so it must
        // not count.
        QTest::newRow("a target reads only the password-manager hint") << QStringLiteral("hint") << false;
        // This value matches no branch of the test, so no client is started and the wait runs to
        // its bound.
        QTest::newRow("nobody pastes within the bound") << QString() << false;
        QTest::newRow("another client copies first") << QStringLiteral("copy") << false;
    }

    void textFetchedSaysWhetherTheTargetGotTheText()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, fetched);
        m_clipboard->offerText(QStringLiteral("dictated"));
        // Bounded at 1 s, as the paste is; a paste that comes does so well
        // within it.
        auto waiting = m_clipboard->textFetched(std::chrono::milliseconds(1000));
        // Declared out here so that the process lives through the wait. Unlike in paste(), it is
        // only started, because the fetch has to happen while the result is being awaited.
        std::unique_ptr<QProcess> reader;
        if (meanwhile == QLatin1String("paste") || meanwhile == QLatin1String("hint")) {
            reader = m_sway.clientProcess(QStringLiteral("wl-paste"),
                                          {QStringLiteral("--no-newline"), QStringLiteral("--type"),
                                           meanwhile == QLatin1String("paste")
                                               ? QStringLiteral("UTF8_STRING")
                                               : QStringLiteral("x-kde-passwordManagerHint")});
            reader->start();
        } else if (meanwhile == QLatin1String("copy")) {
            // This runs the event loop, so the loss of the selection may arrive before the wait
            // below begins; the pending result must hold the answer until then.
            QVERIFY(copyWithWlCopy("theirs", "text/plain"));
        }
        const auto outcome = tolka::test::awaitWithWatchdog(std::move(waiting), std::chrono::seconds(5));
        QVERIFY(outcome.finished);
        QCOMPARE(*outcome.value, fetched);
        if (reader) {
            // Shows that wl-paste did get something. Without it, the hint row's false could also
            // come from a reader that failed.
            QTRY_COMPARE_WITH_TIMEOUT(reader->state(), QProcess::NotRunning, 5000);
            QVERIFY(!reader->readAllStandardOutput().isEmpty());
        }
    }

    // An empty list stands for a cleared selection. The same list is both the change made and the
    // snapshot expected.
    void snapshotReadsTheSelectionAsItIsNow_data()
    {
        QTest::addColumn<QList<ClipboardTarget>>("now");
        QTest::newRow("the owner cleared it just before") << QList<ClipboardTarget>{};
        QTest::newRow("the owner replaced it just before")
            << QList<ClipboardTarget>{{"text/plain;charset=utf-8", "the contents now"}};
    }

    // Another client's change reaches us as an event, which we may not have
    // read yet when the snapshot starts: here it is still unread, since
    // nothing runs the event loop between the change and the snapshot.
    void snapshotReadsTheSelectionAsItIsNow()
    {
        QFETCH(QList<ClipboardTarget>, now);
        QString error;
        auto ownerConnection = WaylandConnection::connectTo(m_sway.socketPath(), &error);
        QVERIFY2(ownerConnection, qPrintable(error));
        // A second clipboard object plays the other client because it can change the selection
        // with a plain call; starting wl-copy and waiting for it would run the event loop.
        WaylandDataControlClipboard owner(*ownerConnection);
        QTRY_VERIFY_WITH_TIMEOUT(owner.isAvailable(), 5000);
        owner.offerText(QStringLiteral("gone before the snapshot"));
        // The old selection must have been seen first, or there would be nothing outdated to read.
        // The hint type tells this offer from one made by wl-copy.
        QTRY_VERIFY_WITH_TIMEOUT(m_clipboard->selectionMimeTypes().contains(
                                     WaylandDataControlClipboard::passwordManagerHint()),
                                 5000);

        // Built by hand to use restore() as a setter: with no targets and hadSelection false it
        // clears the selection, otherwise it replaces it.
        WaylandClipboardSnapshot change;
        change.hadSelection = !now.isEmpty();
        change.targets = now;
        QVERIFY(owner.restore(change));
        const WaylandClipboardSnapshot snapshot = takeSnapshot();
        QCOMPARE(snapshot.targets, now);
        QCOMPARE(snapshot.hadSelection, !now.isEmpty());
    }

    // A clipboard that was empty before the dictation must be empty after it, not left holding the
    // dictated text.
    void emptyClipboardStaysEmpty()
    {
        QCOMPARE(m_sway.runClient(QStringLiteral("wl-copy"), {QStringLiteral("--clear")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_clipboard->hasSelection(), 5000);
        const WaylandClipboardSnapshot snapshot = takeSnapshot();
        QVERIFY(!snapshot.hadSelection);
        QVERIFY(snapshot.targets.isEmpty());

        m_clipboard->offerText(QStringLiteral("dictated into nothing"));
        QCOMPARE(paste({QStringLiteral("--no-newline")}), QByteArrayLiteral("dictated into nothing"));
        // Restoring a snapshot without a selection returns true and clears ours.
        QVERIFY(m_clipboard->restore(snapshot));
        QTRY_VERIFY_WITH_TIMEOUT(!m_clipboard->hasSelection(), 5000);
        // Starts at 0, the value that fails the check, so only wl-paste's own report of an empty
        // clipboard can pass it.
        int exitCode = 0;
        paste({QStringLiteral("--list-types")}, &exitCode);
        QVERIFY(exitCode != 0);
    }
};

// Makes a QCoreApplication, so Qt opens no display connection of its own and the tests'
// connections are the only ones in this process.
QTEST_GUILESS_MAIN(TestWaylandClipboard)
#include "test_wayland_clipboard.moc"
