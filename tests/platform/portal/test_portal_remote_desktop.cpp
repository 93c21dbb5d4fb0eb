// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The RemoteDesktop paste keystroke against a portal of the test's own,
// registered as org.freedesktop.portal.Desktop on a private session bus
// from a connection of its own: the keysyms each chord presses, each way
// the consent can be withheld (and that nothing is pressed then), a session
// the desktop ends being asked for again, and the restore token a version 2
// portal hands out being kept and passed back at the next run.

#include "platform/portal/PortalPasteKeystroke.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/portal/PortalRequest.h"

#include "AwaitWithWatchdog.h"
#include "FakePortal.h"
#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace tolka;
using namespace tolka::portal;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// How the fake portal answers one of the three requests.
enum class Answer {
    Granted,
    // Response 1: the user pressed Cancel.
    Cancelled,
    // Response 2: the desktop said no.
    Refused,
    // An error reply to the call itself.
    CallError,
    // A reply, and never a Response.
    Never,
};

// One NotifyKeyboardKeysym call as the fake portal received it. A state of 1 is a press and 0 a
// release, and the defaulted comparison covers all three fields, so a key sent to the wrong
// session fails a list comparison too.
struct Key {
    QString session;
    int keysym = 0;
    uint state = 0;
    friend bool operator==(const Key &, const Key &) = default;
};

// Plays the portal's side of the handshake: CreateSession, SelectDevices and Start each return a
// request path at once and give their outcome later in a Response signal on that path. The public
// fields script the answers and record what arrived, so a test sets them before it opens a session
// and reads them afterwards.
class FakeRemoteDesktop : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableDeviceTypes READ availableDeviceTypes)

public:
    explicit FakeRemoteDesktop(QDBusConnection connection) : m_connection(std::move(connection)) { }
    uint version() const { return portalVersion; }
    uint availableDeviceTypes() const { return deviceTypes; }

    uint portalVersion = 1;
    // A bit mask: 7 sets the bits 1, 2 and 4. The rows of withheld_data use 2 for a pointer alone,
    // which leaves the keyboard bit clear.
    uint deviceTypes = 7;
    Answer createAnswer = Answer::Granted;
    Answer selectAnswer = Answer::Granted;
    Answer startAnswer = Answer::Granted;
    // What Start grants.
    uint grantedDevices = 1;
    // Start's restore_token; none when empty.
    QString nextRestoreToken;
    // Grows by one entry per SelectDevices call and is not reset between runs, so with one fake
    // portal the index of an entry is the number of the run.
    QList<QVariantMap> selectOptions;
    // Holds the handles of granted sessions only; a refused or failed CreateSession leaves no
    // entry.
    QStringList sessions;
    QList<Key> keys;
    // Keys that came while an earlier one was still unanswered.
    int keysBeforeAnswer = 0;

    // Ends a session from the desktop's side. Closed is emitted on the session's own object path,
    // which a signal can name without an object being registered there.
    void closeSession(const QString &session)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(session, QString::fromLatin1(sessionInterface), QStringLiteral("Closed"));
        signal << QVariantMap{};
        m_connection.send(signal);
    }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        const QString sender = message().service();
        QString session = requestPath(sender, options.value(QStringLiteral("session_handle_token")).toString());
        // A session path differs from a request path in this one segment, so the request helper is
        // reused with the session's token and the segment swapped.
        session.replace(QLatin1String("/request/"), QLatin1String("/session/"));
        if (createAnswer == Answer::Granted)
            sessions.append(session);
        // The results carry the handle whatever the answer is; the response code alone tells the
        // caller whether the session may be used.
        return answer(createAnswer, options, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath SelectDevices(const QDBusObjectPath &, const QVariantMap &options)
    {
        selectOptions.append(options);
        return answer(selectAnswer, options, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &, const QString &, const QVariantMap &options)
    {
        QVariantMap results{{QStringLiteral("devices"), grantedDevices}};
        // Without a token the key is left out altogether, as opposed to being sent with an empty
        // value.
        if (!nextRestoreToken.isEmpty())
            results.insert(QStringLiteral("restore_token"), nextRestoreToken);
        // The dialog is up a moment before the user answers.
        return answer(startAnswer, options, results, 50);
    }
    // Does nothing on purpose: its reply is what syncWithPortal() waits for.
    void Sync() { }
    // Answered a moment later, as a portal that hands each call to a
    // thread of its own may; a key that arrives meanwhile could be handled
    // before the one still unanswered.
    void NotifyKeyboardKeysym(const QDBusObjectPath &session, const QVariantMap &, int keysym, uint state)
    {
        keys.append({session.path(), keysym, state});
        // If a second key arrives within the 5 ms before the first is answered, m_unanswered is 1
        // here and the count goes up. A sender that waits for each reply keeps it at 0.
        if (m_unanswered > 0)
            ++keysBeforeAnswer;
        ++m_unanswered;
        // Stops Qt D-Bus from replying when the slot returns; the timer sends the reply instead.
        setDelayedReply(true);
        // The reply is created in the capture, while the slot is still running, because message()
        // is valid only during the call. Passing this as the context drops the timer if the fake
        // portal is destroyed first.
        QTimer::singleShot(5, this, [this, reply = message().createReply()] {
            --m_unanswered;
            m_connection.send(reply);
        });
    }

private:
    int m_unanswered = 0;
    // Shared ending of the three requests. The Response goes out from a timer, so even with a
    // delay of 0 it is sent after the slot has returned the request path, and the caller sees the
    // reply first.
    QDBusObjectPath answer(Answer how, const QVariantMap &options, const QVariantMap &results, int delay = 0)
    {
        const QString request =
            requestPath(message().service(), options.value(QStringLiteral("handle_token")).toString());
        if (how == Answer::CallError) {
            // An error reply makes Qt D-Bus ignore the slot's return value, so the empty path
            // returned next is not sent.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed here"));
            return {};
        }
        if (how != Answer::Never) {
            // CallError and Never were sorted out above, so the last branch is Refused: Granted
            // gives 0, Cancelled 1 and Refused 2.
            const uint code = how == Answer::Granted ? 0 : how == Answer::Cancelled ? 1 : 2;
            // Everything the lambda needs is copied, since the slot's arguments are gone by the
            // time it runs.
            QTimer::singleShot(delay, this, [this, request, code, results] {
                QDBusMessage response = QDBusMessage::createSignal(request, QString::fromLatin1(requestInterface),
                                                                   QStringLiteral("Response"));
                response << code << results;
                m_connection.send(response);
            });
        }
        return QDBusObjectPath(request);
    }

    QDBusConnection m_connection;
};

// The portal, offering RemoteDesktop or not.
struct FakePortal : FakePortalOn<FakeRemoteDesktop> {
    explicit FakePortal(bool offerRemoteDesktop = true) : FakePortalOn(offerRemoteDesktop) { }
    // Bound once the base class is constructed, so interface already exists; it gives the tests a
    // name for the fake they script.
    FakeRemoteDesktop &desktop = interface;
};

// Opens a session and waits for the outcome. A wait that does not finish comes back as an
// Unavailable state with its own reason, so callers have one kind of failure to check.
PortalRemoteDesktop::State openSession(PortalRemoteDesktop &desktop)
{
    // The 15 s are longer than either duration options() passes, 2 s and 10 s by default.
    auto outcome = awaitWithWatchdog(desktop.open(), 15s);
    if (!outcome.finished || !outcome.value)
        return {PortalRemoteDesktop::Phase::Unavailable, QStringLiteral("open() did not finish")};
    return *outcome.value;
}

// A round trip to the fake portal's own slot: the calls the app sent
// before it have been handled once it is answered. (The portal runs on this
// thread, so the call is awaited through the event loop.)
void syncWithPortal()
{
    // Goes out on the app's connection because D-Bus keeps the order of messages between two
    // connections; a call from another connection could overtake the keys.
    QDBusPendingCall call = appConnection().asyncCall(
        QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                       QString::fromLatin1(remoteDesktopInterface), QStringLiteral("Sync")));
    QVERIFY(QTest::qWaitFor([&] { return call.isFinished(); }, 10000));
    QVERIFY2(!call.isError(), qPrintable(call.error().message()));
}

// The events a chord should cause: pressed in the given order, released in reverse. For Control_L
// and v that is Control_L down, v down, v up, Control_L up, so the modifier is held for as long as
// the letter is.
QList<Key> pressAndRelease(const QString &session, const QList<int> &keysyms)
{
    QList<Key> keys;
    for (const int keysym : keysyms)
        keys.append({session, keysym, 1});
    for (auto keysym = keysyms.crbegin(); keysym != keysyms.crend(); ++keysym)
        keys.append({session, *keysym, 0});
    return keys;
}

} // namespace

class PortalRemoteDesktopTest : public QObject {
    Q_OBJECT

    SessionBus m_bus;
    // Gives the run a token file of its own, away from the user's real state; the directory is
    // deleted with the object.
    QTemporaryDir m_state;

    // Nothing in the tests creates the tolka folder, so the code that stores the token has to.
    QString tokenPath() const { return m_state.filePath(QStringLiteral("tolka/remote-desktop-token")); }
    // The bound limits how long the consent dialog may stay unanswered. A test that wants the
    // timeout passes a short one, which must still exceed the 50 ms the fake takes to answer
    // Start.
    PortalRemoteDesktop::Options options(std::chrono::milliseconds consentBound = 10s) const
    {
        return {tokenPath(), 2s, consentBound};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // start() hands back an error text, which is empty on success.
        const QString error = m_bus.start(SessionBus::Activation::None);
        if (!error.isEmpty())
            QFAIL(qPrintable(error));
        QVERIFY(m_state.isValid());
    }

    // Runs after each test function and each data row, so neither the named connection nor a
    // stored token carries over. A token left behind would break the check that a first run offers
    // none.
    void cleanup()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("app-side"));
        QFile::remove(tokenPath());
    }

    // Every chord an application may take, one after another through the
    // keystroke, as the portal receives them.
    void grantedChordsPressInOrder()
    {
        FakePortal portal;
        QVERIFY(portal.registered);
        auto desktop = std::make_shared<PortalRemoteDesktop>(appConnection(), options());
        PortalPasteKeystroke keystroke(desktop);
        // Trust follows the session: it is false until open() has been granted, although the
        // keystroke object already exists.
        QVERIFY(!keystroke.isTrusted());
        const PortalRemoteDesktop::State state = openSession(*desktop);
        QVERIFY2(state.works(), qPrintable(state.reason));
        QVERIFY(keystroke.isTrusted());
        QCOMPARE(portal.desktop.selectOptions.size(), 1);
        // The portal offers 7, yet only the keyboard may be asked for.
        QCOMPARE(portal.desktop.selectOptions[0].value(QStringLiteral("types")).toUInt(), keyboardDevice);
        // Version 1 persists nothing, so nothing is asked of it.
        QVERIFY(!portal.desktop.selectOptions[0].contains(QStringLiteral("persist_mode")));

        // The four chords are posted without waiting in between, so they have to be queued and
        // sent whole, with no key of one chord falling inside another.
        for (const PasteChord chord :
             {PasteChord::ControlV, PasteChord::ControlShiftV, PasteChord::ShiftInsert, PasteChord::ControlAltV})
            keystroke.postPaste(chord);
        const QString session = desktop->sessionHandle();
        QCOMPARE(portal.desktop.sessions, QStringList{session});
        // 4 + 6 + 4 + 6 events, 20 in all. At 5 ms per answer, a sender that waits for each reply
        // needs about 100 ms, hence the timed comparison below.
        const QList<Key> expected = pressAndRelease(session, {XK_Control_L, XK_v})
            + pressAndRelease(session, {XK_Control_L, XK_Shift_L, XK_v})
            + pressAndRelease(session, {XK_Shift_L, XK_Insert})
            + pressAndRelease(session, {XK_Control_L, XK_Alt_L, XK_v});
        QTRY_COMPARE_WITH_TIMEOUT(portal.desktop.keys, expected, 10000);
        // The right order alone could be luck on a fast bus; zero here shows that each key waited
        // for the reply to the one before.
        QCOMPARE(portal.desktop.keysBeforeAnswer, 0);
    }

    // A missing portal, interface or keyboard, a failed call and a request left open before the
    // dialog end in Unavailable. A refusing Response, an unanswered dialog and a grant without the
    // keyboard end in Refused. The enums travel as int, and each reason is the start of the
    // expected text.
    void withheld_data()
    {
        QTest::addColumn<bool>("portalRunning");
        QTest::addColumn<bool>("offersRemoteDesktop");
        QTest::addColumn<uint>("deviceTypes");
        QTest::addColumn<int>("create");
        QTest::addColumn<int>("select");
        QTest::addColumn<int>("start");
        QTest::addColumn<uint>("granted");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("reason");
        using P = PortalRemoteDesktop::Phase;
        const int ok = int(Answer::Granted);
        // Without a portal the remaining columns are not used by the test.
        QTest::newRow("no portal on the bus") << false << false << 7u << ok << ok << ok << 1u << int(P::Unavailable)
                                              << "no desktop portal is running (xdg-desktop-portal)";
        QTest::newRow("portal without remote desktop")
            << true << false << 7u << ok << ok << ok << 1u << int(P::Unavailable)
            << "the desktop portal offers no remote desktop";
        QTest::newRow("remote desktop of a pointer alone")
            << true << true << 2u << ok << ok << ok << 1u << int(P::Unavailable)
            << "the desktop portal's remote desktop offers no keyboard";
        QTest::newRow("user pressed Cancel in the dialog")
            << true << true << 7u << ok << ok << int(Answer::Cancelled) << 1u << int(P::Refused)
            << "remote control was refused in the desktop's dialog; Tolka asks again when it next starts";
        QTest::newRow("desktop refused the dialog's request")
            << true << true << 7u << ok << ok << int(Answer::Refused) << 1u << int(P::Refused)
            << "remote control was refused in the desktop's dialog; Tolka asks again when it next starts";
        QTest::newRow("dialog never answered")
            << true << true << 7u << ok << ok << int(Answer::Never) << 1u << int(P::Refused)
            << "the desktop's remote-control dialog was not answered; Tolka asks again "
               "when it next starts";
        // Start answers with code 0 here, but its devices value is 2, so success has to be judged
        // by the granted devices as well as by the code.
        QTest::newRow("granted without the keyboard")
            << true << true << 7u << ok << ok << ok << 2u << int(P::Refused)
            << "the desktop granted no keyboard for remote control; Tolka asks again when it next starts";
        QTest::newRow("session refused") << true << true << 7u << int(Answer::Refused) << ok << ok << 1u
                                         << int(P::Refused) << "the desktop refused the remote-control session";
        // The text in parentheses is the message the fake puts in its error reply.
        QTest::newRow("session call refused")
            << true << true << 7u << int(Answer::CallError) << ok << ok << 1u << int(P::Unavailable)
            << "the desktop portal refused the remote-control session (not allowed here)";
        // The call is answered but no Response follows, so only a time limit can end the wait.
        // Unlike an unanswered Start, this counts as Unavailable.
        QTest::newRow("keyboard selection unanswered")
            << true << true << 7u << ok << int(Answer::Never) << ok << 1u << int(P::Unavailable)
            << "the desktop portal did not answer the keyboard for remote control";
    }
    void withheld()
    {
        QFETCH(bool, portalRunning);
        QFETCH(bool, offersRemoteDesktop);
        QFETCH(uint, deviceTypes);
        QFETCH(int, create);
        QFETCH(int, select);
        QFETCH(int, start);
        QFETCH(uint, granted);
        QFETCH(int, phase);
        QFETCH(QString, reason);
        std::unique_ptr<FakePortal> portal;
        if (portalRunning) {
            portal = std::make_unique<FakePortal>(offersRemoteDesktop);
            // The fake is already registered, but these values are read when a call comes in, so
            // setting them before open() is early enough.
            portal->desktop.deviceTypes = deviceTypes;
            portal->desktop.createAnswer = Answer(create);
            portal->desktop.selectAnswer = Answer(select);
            portal->desktop.startAnswer = Answer(start);
            portal->desktop.grantedDevices = granted;
        }
        auto desktop = std::make_shared<PortalRemoteDesktop>(appConnection(), options(500ms));
        PortalPasteKeystroke keystroke(desktop);
        const PortalRemoteDesktop::State state = openSession(*desktop);
        QCOMPARE(int(state.phase), phase);
        QVERIFY2(state.reason.startsWith(reason), qPrintable(state.reason));
        QCOMPARE(desktop->state().reason, state.reason);
        QVERIFY(!keystroke.isTrusted());
        // Asks the session object directly, so the refusal to press does not depend on the
        // keystroke's own trust check.
        QVERIFY(!desktop->postPaste(PasteChord::ControlV));
        // A refusal or a missing portal is not asked again in this run.
        desktop->reopenIfEnded();
        QCOMPARE(int(desktop->state().phase), phase);
        if (portal && offersRemoteDesktop) {
            // Sync exists only on the RemoteDesktop interface, hence the condition. Once it is
            // answered, a key or a second CreateSession sent earlier would already be recorded.
            syncWithPortal();
            QVERIFY(portal->desktop.keys.isEmpty());
            // One session when CreateSession was granted and a later step failed, none when it was
            // not granted or not reached.
            QVERIFY(portal->desktop.sessions.size() <= 1);
        }
    }

    void endedSessionIsAskedForAgain_data()
    {
        QTest::addColumn<bool>("portalExits");
        QTest::newRow("desktop closes the session") << false;
        QTest::newRow("portal leaves the bus") << true;
    }
    void endedSessionIsAskedForAgain()
    {
        QFETCH(bool, portalExits);
        // Held by pointer so that the portal can leave the bus in the middle of the test and come
        // back as a new one.
        auto portal = std::make_unique<FakePortal>();
        PortalRemoteDesktop desktop(appConnection(), options());
        QVERIFY(openSession(desktop).works());
        const QString first = desktop.sessionHandle();
        int changes = 0;
        // Connected after the session has opened, so the changes made by opening are not counted
        // and the ending must report exactly one.
        connect(&desktop, &PortalRemoteDesktop::stateChanged, this, [&] { ++changes; });
        if (portalExits)
            portal.reset();
        else
            portal->desktop.closeSession(first);
        QTRY_COMPARE_WITH_TIMEOUT(desktop.state().phase, PortalRemoteDesktop::Phase::Ended, 10000);
        QCOMPARE(changes, 1);
        QVERIFY2(!desktop.state().reason.isEmpty(), "an ended session says why");
        QVERIFY(!desktop.postPaste(PasteChord::ControlV));

        // The new portal has to be on the bus before the reopening, since a missing one leads to
        // Unavailable, which reopenIfEnded() does not retry.
        if (portalExits)
            portal = std::make_unique<FakePortal>();
        desktop.reopenIfEnded();
        QTRY_VERIFY_WITH_TIMEOUT(desktop.isOpen(), 10000);
        // The fake builds the handle from the sender and the session token. The sender is the same
        // connection, so a different handle means a fresh token was used.
        QVERIFY(desktop.sessionHandle() != first);
        QVERIFY(desktop.postPaste(PasteChord::ControlV));
        // Exactly these four events: the paste tried while the session was ended must not show up
        // late.
        QTRY_COMPARE_WITH_TIMEOUT(portal->desktop.keys, pressAndRelease(desktop.sessionHandle(), {XK_Control_L, XK_v}),
                                  10000);
    }

    // Two runs against a version 2 portal, then one where the user did not
    // let the grant be remembered.
    void restoreTokenIsKeptAndPassedBack()
    {
        FakePortal portal;
        portal.desktop.portalVersion = 2;
        portal.desktop.nextRestoreToken = QStringLiteral("grant-1");
        {
            // The scope destroys the object, so the next run can learn the token only from the
            // file.
            PortalRemoteDesktop desktop(appConnection(), options());
            QVERIFY(openSession(desktop).works());
        }
        QCOMPARE(portal.desktop.selectOptions.size(), 1);
        QCOMPARE(portal.desktop.selectOptions[0].value(QStringLiteral("persist_mode")).toUInt(), persistUntilRevoked);
        QVERIFY(!portal.desktop.selectOptions[0].contains(QStringLiteral("restore_token")));
        QFile stored(tokenPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll().trimmed(), QByteArray("grant-1"));
        // Masks out reading and writing by the owner and expects nothing to remain. Mode 0600
        // passes; 0644 would leave the group and other read bits. Qt reports the current user's
        // rights separately from the owner's, so both pairs are masked.
        stored.close();
        // It stands for the user's consent: nobody else reads it.
        QCOMPARE(stored.permissions()
                     & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOwner
                         | QFileDevice::WriteOwner),
                 QFileDevice::Permissions());

        portal.desktop.nextRestoreToken = QStringLiteral("grant-2");
        {
            PortalRemoteDesktop desktop(appConnection(), options());
            QVERIFY(openSession(desktop).works());
        }
        // The second run offers the token stored by the first, and the one it receives replaces it
        // in the file.
        QCOMPARE(portal.desktop.selectOptions[1].value(QStringLiteral("restore_token")).toString(),
                 QStringLiteral("grant-1"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll().trimmed(), QByteArray("grant-2"));
        stored.close();

        // The spent token is not offered again.
        portal.desktop.nextRestoreToken.clear();
        {
            PortalRemoteDesktop desktop(appConnection(), options());
            QVERIFY(openSession(desktop).works());
        }
        QCOMPARE(portal.desktop.selectOptions[2].value(QStringLiteral("restore_token")).toString(),
                 QStringLiteral("grant-2"));
        // The third run was given no new token, so the file goes away instead of keeping the used
        // one.
        QVERIFY(!QFile::exists(tokenPath()));
    }

    // A version 1 portal that still sends a token is not trusted with one.
    void versionOneKeepsNoToken()
    {
        // portalVersion stays at its default of 1, although Start does send a token.
        FakePortal portal;
        portal.desktop.nextRestoreToken = QStringLiteral("grant-1");
        PortalRemoteDesktop desktop(appConnection(), options());
        QVERIFY(openSession(desktop).works());
        QCOMPARE(desktop.version(), 1u);
        QVERIFY(!QFile::exists(tokenPath()));
    }
};

// Runs the tests on a QCoreApplication, enough for the event loop D-Bus needs, with no display.
// The .moc file is included below because the Q_OBJECT classes are defined in this source file.
QTEST_GUILESS_MAIN(PortalRemoteDesktopTest)
#include "test_portal_remote_desktop.moc"
