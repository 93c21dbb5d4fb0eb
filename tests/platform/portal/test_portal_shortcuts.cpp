// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The GlobalShortcuts key source against a portal of the test's own,
// registered as org.freedesktop.portal.Desktop on a private session bus
// from a connection of its own: what CreateSession is sent, each way the
// session can fail to open, and which Activated/Deactivated signals become
// edges (a held key's repeats do not), through to the gesture recognizer.

#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalShortcutTrigger.h"

#include "hotkey/GlobalHotkeyManager.h"

#include "AwaitWithWatchdog.h"
#include "FakePortal.h"
#include "ManualTimers.h"
#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tolka;
using namespace tolka::portal;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// How the fake portal answers CreateSession.
enum class Answer {
    // Response 0 with a session handle, sent before the method's reply.
    BeforeReply,
    // Response 0, sent a moment after the reply.
    AfterReply,
    // Response 1: the user cancelled.
    Cancelled,
    // Response 2: the desktop refused.
    Refused,
    // An error reply to the call itself.
    CallError,
    // A reply, and never a Response.
    Never,
};

// Plays the portal's side of a shortcut session: CreateSession records its options and answers as
// scripted, and the test then emits shortcut signals or closes the session by hand. The answer
// field has to be set before the session is opened.
class FakeGlobalShortcuts : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit FakeGlobalShortcuts(QDBusConnection connection) : m_connection(std::move(connection)) { }
    uint version() const { return 1; }

    Answer answer = Answer::BeforeReply;
    // One entry per CreateSession call, recorded whatever the answer, so repeated starts can be
    // compared.
    QList<QVariantMap> createOptions;
    QString lastSessionHandle;

    // Emits Activated or Deactivated. Both come from the portal's own object path and name the
    // session in their first argument, so the receiver has to filter by handle and shortcut id.
    // The tests pass foreign values for either to check that.
    void sendShortcutSignal(const QString &name, const QString &sessionHandle, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(portalPath),
                                                         QString::fromLatin1(globalShortcutsInterface), name);
        // The C++ types fix the D-Bus signature as osta{sv}; a plain int in place of the
        // qulonglong would change it.
        signal << QVariant::fromValue(QDBusObjectPath(sessionHandle)) << id << qulonglong(1234) << QVariantMap{};
        m_connection.send(signal);
    }
    // Closed, unlike the shortcut signals, is emitted on the session's path, here that of the
    // latest CreateSession.
    void closeSession()
    {
        QDBusMessage signal = QDBusMessage::createSignal(lastSessionHandle, QString::fromLatin1(sessionInterface),
                                                         QStringLiteral("Closed"));
        signal << QVariantMap{};
        m_connection.send(signal);
    }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        createOptions.append(options);
        const QString sender = message().service();
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const QString request = requestPath(sender, token);
        // Built from the session's token with the request helper; swapping the segment below turns
        // it into a session path.
        QString session = requestPath(sender, options.value(QStringLiteral("session_handle_token")).toString());
        session.replace(QLatin1String("/request/"), QLatin1String("/session/"));
        lastSessionHandle = session;
        // Returns before a Response is prepared: the error is the whole answer, and Qt D-Bus
        // ignores the empty path.
        if (answer == Answer::CallError) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed here"));
            return {};
        }
        // Copies the two paths because AfterReply calls it from a timer, long after the slot's
        // locals are gone.
        auto respond = [this, request, session](uint code) {
            QDBusMessage response =
                QDBusMessage::createSignal(request, QString::fromLatin1(requestInterface), QStringLiteral("Response"));
            // The handle is included even with codes 1 and 2, so a client that looked only for a
            // handle would take a refusal for success.
            response << code << QVariantMap{{QStringLiteral("session_handle"), session}};
            m_connection.send(response);
        };
        switch (answer) {
        case Answer::BeforeReply:
            // Sent while the slot is still running, so the Response reaches the client ahead of
            // the method's reply. The client must have subscribed to the request path, which it
            // can work out from its own handle_token, before it makes the call.
            respond(0);
            break;
        case Answer::AfterReply:
            // Passing this as the context drops the timer if the fake is destroyed within the 50
            // ms.
            QTimer::singleShot(50, this, [respond] { respond(0); });
            break;
        case Answer::Cancelled:
            respond(1);
            break;
        case Answer::Refused:
            respond(2);
            break;
        // CallError has already returned above and is listed to keep the switch complete; Never
        // sends nothing beyond the path.
        case Answer::CallError:
        case Answer::Never:
            break;
        }
        return QDBusObjectPath(request);
    }

private:
    QDBusConnection m_connection;
};

// The portal, offering GlobalShortcuts or not.
struct FakePortal : FakePortalOn<FakeGlobalShortcuts> {
    explicit FakePortal(bool offerGlobalShortcuts) : FakePortalOn(offerGlobalShortcuts) { }
    FakeGlobalShortcuts &shortcuts = interface;
};

// Waits for open() under a watchdog. A wait that does not finish turns into a failed StartResult
// with its own reason, so the caller checks a single result.
KeySource::StartResult openSession(PortalGlobalShortcuts &shortcuts)
{
    auto outcome = awaitWithWatchdog(shortcuts.open(), 15s);
    if (!outcome.finished || !outcome.value)
        return {false, QStringLiteral("open() did not finish")};
    return *outcome.value;
}

// Unpacks the shortcut list from recorded CreateSession options. Unless the list holds exactly one
// entry, the result is an empty map and *id is left as it was, which the caller's check of the id
// then catches.
QVariantMap onlyShortcut(const QVariantMap &createOptions, QString *id)
{
    // A nested D-Bus structure arrives in the map still packed as a QDBusArgument, so it has to be
    // read out into the typed list.
    const QDBusArgument argument = createOptions.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
    PortalShortcutList list;
    argument >> list;
    if (list.size() != 1)
        return {};
    *id = list.first().id;
    return list.first().properties;
}

} // namespace

class PortalShortcutsTest : public QObject {
    Q_OBJECT

    SessionBus m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        // No installed portal is started in place of the fake one.
        const QString error = m_bus.start(SessionBus::Activation::None);
        if (!error.isEmpty())
            QFAIL(qPrintable(error));
        // Qt D-Bus can carry custom types such as the shortcut list only after they have been
        // registered, so this comes before the first session is opened.
        registerPortalTypes();
    }

    // Runs after each test function and each data row, so subscriptions made on that connection do
    // not reach into the next one.
    void cleanup() { QDBusConnection::disconnectFromBus(QStringLiteral("app-side")); }

    // Covers what may be suggested to the desktop as a trigger: a name is trimmed and passed on if
    // it is a keysym, while fn, in either case, and unknown names give none.
    void preferredTrigger_data()
    {
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("function key is its own trigger") << "F8"
                                                         << "F8";
        QTest::newRow("right control keysym") << "Control_R"
                                              << "Control_R";
        QTest::newRow("fn never reaches the desktop: no trigger") << "fn"
                                                                  << "";
        QTest::newRow("fn in capitals: no trigger") << "FN"
                                                    << "";
        QTest::newRow("empty name: no trigger") << ""
                                                << "";
        QTest::newRow("surrounding spaces dropped") << " F9 "
                                                    << "F9";
        QTest::newRow("a name no keysym has: no trigger") << "F8; rm"
                                                          << "";
    }
    void preferredTrigger()
    {
        QFETCH(QString, hotkey);
        QFETCH(QString, trigger);
        // The namespace is needed because this test slot has the same name and would hide the
        // function. A missing trigger is turned into an empty string, so one column can describe
        // both outcomes.
        QCOMPARE(portal::preferredTrigger(hotkey).value_or(QString()), trigger);
    }

    void sessionRequest_data()
    {
        QTest::addColumn<QString>("hotkey");
        // A QVariant, so that a row can expect the key to be absent: value() on a missing key
        // returns an invalid QVariant, equal to the default one in the fn row.
        QTest::addColumn<QVariant>("expectedTrigger");
        QTest::newRow("F8 is offered as the trigger") << "F8" << QVariant(QStringLiteral("F8"));
        QTest::newRow("fn gets no trigger") << "fn" << QVariant();
    }
    void sessionRequest()
    {
        QFETCH(QString, hotkey);
        QFETCH(QVariant, expectedTrigger);
        FakePortal portal(true);
        QVERIFY(portal.registered);
        // Two starts on the same connection, each with an object of its own that is destroyed
        // before the next. This shows which tokens stay the same and which change.
        for (int start = 0; start < 2; ++start) {
            PortalGlobalShortcuts shortcuts(appConnection(), {hotkey});
            const KeySource::StartResult result = openSession(shortcuts);
            QVERIFY2(result.works, qPrintable(result.reason));
            QVERIFY(!shortcuts.sessionHandle().isEmpty());
        }
        QCOMPARE(portal.shortcuts.createOptions.size(), 2);
        for (const QVariantMap &options : std::as_const(portal.shortcuts.createOptions)) {
            // The same group every start, so a stale one never keeps the key.
            QCOMPARE(options.value(QStringLiteral("session_handle_token")).toString(), QStringLiteral("tolka"));
            QString id;
            const QVariantMap properties = onlyShortcut(options, &id);
            // The same id that the shortcut signals of the later tests carry.
            QCOMPARE(id, QStringLiteral("dictate"));
            QVERIFY(!properties.value(QStringLiteral("description")).toString().isEmpty());
            // For F8 the option must be present with that name; for fn it must not be in the map
            // at all.
            QCOMPARE(properties.value(QStringLiteral("preferred_trigger")), expectedTrigger);
        }
        // Each request has a token of its own.
        QVERIFY(portal.shortcuts.createOptions[0].value(QStringLiteral("handle_token"))
                != portal.shortcuts.createOptions[1].value(QStringLiteral("handle_token")));
    }

    // Each row is one way for open() to end. The two successes differ only in whether the Response
    // overtakes the method's reply, and both orders have to work.
    void openOutcome_data()
    {
        QTest::addColumn<bool>("portalRunning");
        QTest::addColumn<bool>("offersShortcuts");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("works");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no portal on the bus") << false << false << int(Answer::BeforeReply) << false
                                              << "no desktop portal is running (xdg-desktop-portal)";
        QTest::newRow("portal without global shortcuts")
            << true << false << int(Answer::BeforeReply) << false << "the desktop portal offers no global shortcuts";
        QTest::newRow("response before the call's reply") << true << true << int(Answer::BeforeReply) << true << "";
        QTest::newRow("response after the call's reply") << true << true << int(Answer::AfterReply) << true << "";
        QTest::newRow("user cancelled") << true << true << int(Answer::Cancelled) << false
                                        << "the shortcut session was cancelled on the desktop";
        QTest::newRow("desktop refused") << true << true << int(Answer::Refused) << false
                                         << "the desktop refused the shortcut session";
        QTest::newRow("call itself refused") << true << true << int(Answer::CallError) << false
                                             << "the desktop portal refused the shortcut session (not allowed here)";
        QTest::newRow("no response within the bound")
            << true << true << int(Answer::Never) << false
            << "the desktop portal did not answer the shortcut session request";
    }
    void openOutcome()
    {
        QFETCH(bool, portalRunning);
        QFETCH(bool, offersShortcuts);
        QFETCH(int, answer);
        QFETCH(bool, works);
        QFETCH(QString, reason);
        std::unique_ptr<FakePortal> portal;
        if (portalRunning) {
            portal = std::make_unique<FakePortal>(offersShortcuts);
            // Set before open(), since the fake looks at it when CreateSession arrives.
            portal->shortcuts.answer = Answer(answer);
        }
        // The 300 ms bound leaves room for the Response that AfterReply sends after 50 ms and
        // keeps the row that gets none short.
        PortalGlobalShortcuts shortcuts(appConnection(), {QStringLiteral("F8"), QStringLiteral("tolka"), 300ms});
        const KeySource::StartResult result = openSession(shortcuts);
        QCOMPARE(result.works, works);
        // Every string starts with the empty one, so a row without a reason needs its own check
        // that none was given. The others compare only the beginning and allow further text after
        // it.
        QVERIFY2(reason.isEmpty() ? result.reason.isEmpty() : result.reason.startsWith(reason),
                 qPrintable(result.reason));
        // The key source reports the same state to the hotkey manager.
        auto source = shortcuts.makeKeySource();
        QCOMPARE(source->name(), QStringLiteral("portal"));
        QCOMPARE(source->start([](HotkeyEdge) {}).works, works);
    }

    // A step starting with A is Activated and one with D is Deactivated. The suffix :other changes
    // the shortcut id and @other the session handle, while "close" and "portal exits" end the
    // session.
    void edges_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("edges");
        QTest::newRow("press and release") << QStringList{"A", "D"} << QStringList{"down", "up"};
        // Five Activated signals give a single down, because only a change from up to down is an
        // edge.
        QTest::newRow("held key repeats Activated")
            << QStringList{"A", "A", "A", "A", "A", "D"} << QStringList{"down", "up"};
        // The first D finds the key up and is dropped, A and the next D give down and up, and the
        // last D is dropped again.
        QTest::newRow("release while up is no edge") << QStringList{"D", "A", "D", "D"} << QStringList{"down", "up"};
        QTest::newRow("two taps") << QStringList{"A", "D", "A", "D"} << QStringList{"down", "up", "down", "up"};
        QTest::newRow("another shortcut of the session") << QStringList{"A:other", "D:other"} << QStringList{};
        QTest::newRow("another session's shortcut") << QStringList{"A@other", "D@other"} << QStringList{};
        // Closing has to release the held key itself, or a recording would go on with nothing to
        // stop it. The D and A that follow belong to a dead session and add no edges.
        QTest::newRow("session closed while held") << QStringList{"A", "close", "D", "A"} << QStringList{"down", "up"};
        QTest::newRow("portal leaves the bus while held")
            << QStringList{"A", "portal exits"} << QStringList{"down", "up"};
    }
    // Sends the steps as real signals and compares the edges the source reports. Some rows expect
    // nothing to happen, which cannot be waited for directly, so a marker signal sent at the end
    // shows when the earlier ones are done.
    void edges()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, edges);
        FakePortal portal(true);
        PortalGlobalShortcuts shortcuts(appConnection(), {QStringLiteral("F8")});
        QVERIFY(openSession(shortcuts).works);
        QStringList seen;
        auto source = shortcuts.makeKeySource();
        QVERIFY(source->start([&](HotkeyEdge edge) { seen << (edge == HotkeyEdge::Pressed ? "down" : "up"); }).works);
        QString closedReason;
        connect(&shortcuts, &PortalGlobalShortcuts::sessionClosed, this, [&](const QString &r) { closedReason = r; });

        bool marker = false;
        // markerSeen() has to be a slot of the class for the string-based connect, so it reaches
        // this local through the member pointer.
        m_marker = &marker;
        // The marker is received on the connection the shortcuts use. Signals from one sender to
        // one receiver keep their order, which is what lets the marker stand for everything sent
        // before it.
        QDBusConnection app = appConnection();
        app.connect(QString(), QStringLiteral("/marker"), QStringLiteral("test.Marker"), QStringLiteral("Done"), this,
                    SLOT(markerSeen()));
        // The bus has the match rule once it has answered a later call on
        // the same connection; a marker sent before would be missed.
        app.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));

        const QString ours = shortcuts.sessionHandle();
        for (const QString &step : std::as_const(steps)) {
            // The two session steps are handled first; left to the code below, they would be taken
            // for Deactivated.
            if (step == QLatin1String("close")) {
                portal.shortcuts.closeSession();
                continue;
            }
            if (step == QLatin1String("portal exits")) {
                // Gives up the name but keeps the connection open, because the marker is still to
                // be sent through it.
                portal.connection.unregisterService(QString::fromLatin1(portalService));
                continue;
            }
            const QString name =
                step.startsWith(QLatin1Char('A')) ? QStringLiteral("Activated") : QStringLiteral("Deactivated");
            const QString id =
                step.endsWith(QLatin1String(":other")) ? QStringLiteral("other") : QStringLiteral("dictate");
            // One extra character makes the handle differ from the open session's.
            const QString session = step.endsWith(QLatin1String("@other")) ? ours + QStringLiteral("x") : ours;
            portal.shortcuts.sendShortcutSignal(name, session, id);
        }
        // A marker signal the source ignores, sent last: once it has been
        // seen, every signal before it has been handled.
        if (steps.contains(QStringLiteral("portal exits")))
            QTRY_VERIFY_WITH_TIMEOUT(!closedReason.isEmpty(), 10000);
        // When the portal gives up its name, the news comes from the bus daemon and not from this
        // connection, so its order against the marker is not fixed. That is why the closing is
        // awaited first.
        portal.connection.send(QDBusMessage::createSignal(QStringLiteral("/marker"), QStringLiteral("test.Marker"),
                                                          QStringLiteral("Done")));
        QTRY_VERIFY_WITH_TIMEOUT(marker, 10000);
        // The pointer refers to a local of this function; once it is cleared, a later marker
        // signal does nothing.
        m_marker = nullptr;
        QCOMPARE(seen, edges);
        // Holds in each row, including those where the session ends with the key still held.
        QCOMPARE(shortcuts.isDown(), false);
        if (steps.contains(QStringLiteral("close"))) {
            QCOMPARE(closedReason, QStringLiteral("the desktop closed the shortcut session"));
            QCOMPARE(shortcuts.state().works, false);
        }
        if (steps.contains(QStringLiteral("portal exits"))) {
            QCOMPARE(closedReason, QStringLiteral("the desktop portal left the session bus"));
            QCOMPARE(shortcuts.state().works, false);
        }
    }

    // A long hold, repeated by the desktop, through the gesture rules:
    // one push-to-talk recording, started once and stopped once.
    void longHoldStartsOneRecording()
    {
        FakePortal portal(true);
        PortalGlobalShortcuts shortcuts(appConnection(), {QStringLiteral("F8")});
        QVERIFY(openSession(shortcuts).works);
        // Time for the gesture rules moves only through advance(), so the hold lasts 600 ms + 50 ×
        // 40 ms = 2600 ms without the test waiting that long.
        auto timers = std::make_shared<ManualTimers>();
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.sources.push_back(shortcuts.makeKeySource());
        dependencies.timers = timers;
        // The clock reads the same object that drives the timers, so the two cannot drift apart.
        // The raw pointer stays valid because the local timers is declared before the manager and
        // outlives it.
        dependencies.clock = [clock = timers.get()] { return BootTimeInstant(clock->now()); };
        GlobalHotkeyManager manager(std::move(dependencies));
        int downs = 0;
        int ups = 0;
        manager.setOnHotkeyDown([&] { ++downs; });
        manager.setOnHotkeyUp([&] { ++ups; });
        manager.start();
        QVERIFY(manager.sourceStatuses().at(0).result.works);

        const QString session = shortcuts.sessionHandle();
        portal.shortcuts.sendShortcutSignal(QStringLiteral("Activated"), session, QStringLiteral("dictate"));
        // Signals still travel over the real bus, so the press has to be awaited before time is
        // moved on.
        QTRY_VERIFY_WITH_TIMEOUT(manager.isHotkeyDown(), 10000);
        timers->advance(600ms);
        // KWin's repeats: every 40 ms for two seconds.
        for (int repeat = 0; repeat < 50; ++repeat) {
            portal.shortcuts.sendShortcutSignal(QStringLiteral("Activated"), session, QStringLiteral("dictate"));
            timers->advance(40ms);
        }
        portal.shortcuts.sendShortcutSignal(QStringLiteral("Deactivated"), session, QStringLiteral("dictate"));
        // Deactivated was sent after the repeats on the same connection, so once the key is up,
        // they have been handled too.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isHotkeyDown(), 10000);
        // Gives timers due within a second of the release the chance to fire before the counts are
        // checked, so a late second start or stop would be seen.
        timers->advance(1s);
        QCOMPARE(downs, 1);
        QCOMPARE(ups, 1);
    }

public Q_SLOTS:
    // Kept out of the private slots, since QtTest runs those as test functions.
    void markerSeen()
    {
        if (m_marker)
            *m_marker = true;
    }

private:
    // Null except while edges() is waiting for its marker.
    bool *m_marker = nullptr;
};

// A QCoreApplication is enough here: the tests need an event loop for D-Bus and timers, but no
// display.
QTEST_GUILESS_MAIN(PortalShortcutsTest)
#include "test_portal_shortcuts.moc"
