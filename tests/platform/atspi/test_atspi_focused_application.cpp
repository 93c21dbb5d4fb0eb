// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The focused application from the accessibility bus, against fakes on
// private buses: a session bus whose org.a11y.Bus launcher gives the
// address of a second bus, where a registry lists the applications and
// each application, on a connection of its own as a real one is, answers
// for its windows. An application that never answers plays a hung one.

#include "platform/atspi/AtspiFocusedApplication.h"

#include "AwaitWithWatchdog.h"
#include "SessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>

#include <memory>
#include <vector>

using namespace tolka;
using namespace tolka::atspi;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// A path alone names nothing here, since each fake application serves the same paths. Only
// together with the unique bus name of its connection does it point at one object.
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

// Service before path is the order on the wire, the D-Bus structure (so), and operator>> has to
// read it back the same way. The begin and end calls keep each pair one element, so a list travels
// as a(so).
QDBusArgument &operator<<(QDBusArgument &argument, const ObjectReference &reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectReference &reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specializes a template and has to stand at global scope, which is why the unnamed
// namespace closes above and opens again below.
Q_DECLARE_METATYPE(ObjectReference)

namespace {

// An application as the test describes it: its accessible name and, per
// window, whether it is the active one.
struct AppSetup {
    QString name;
    // Entry i is served as window i + 1. More than one entry may be true, and an empty list is an
    // application without windows.
    QList<bool> windows;
    bool hung = false;
};
using Desktop = QList<AppSetup>;

// Running and StaleAddress both own the launcher's bus name and differ in the address handed out.
// Only Absent leaves the name without an owner.
enum class Launcher {
    Running,
    Absent,
    // Gives the address of a bus nobody listens on.
    StaleAddress,
};

// The window's number follows, counted from 1. FakeApplication::answer() builds the paths with
// this prefix and cuts it off again to find the window, so both uses must agree.
constexpr char windowPathPrefix[] = "/org/a11y/atspi/accessible/";

// Answers every call from its queue, on the main thread; the bus thread
// only hands the message over.
class FakeAccessibleObjects : public QDBusVirtualObject {
public:
    using Handler = std::function<QList<QVariant>(const QDBusMessage &)>;
    FakeAccessibleObjects(Handler handler, bool hung) : m_handler(std::move(handler)), m_hung(hung) { }

    // Returning true tells QtDBus that the message is taken care of. For a hung fake this matters:
    // false would make QtDBus send an error reply, and the caller would learn at once what it
    // should have to wait for.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (m_hung)
            return true;
        // The handlers read lists that the tests change on the main thread, so queueing the work
        // there spares a lock. The message and connection are captured by value because the
        // references end with this call, and with this object as the context a queued answer is
        // dropped if the fake is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, message, connection] { QDBusConnection(connection).send(message.createReply(m_handler(message))); },
            Qt::QueuedConnection);
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

private:
    Handler m_handler;
    bool m_hung;
};

// The whole list is one reply argument. Marshalling it needs both the element and the list type
// registered with QtDBus, which initTestCase() does before any call is made.
QList<QVariant> childrenReply(const QList<ObjectReference> &children)
{
    return {QVariant::fromValue(children)};
}

// One fake application: a connection of its own to the accessibility bus.
class FakeApplication {
public:
    // QtDBus keeps connections by name and hands back the existing one when a name is used again,
    // so the index is what gives each live application its own connection and thereby its own
    // unique bus name.
    FakeApplication(const QString &address, const AppSetup &setup, int index)
        : m_connectionName(QStringLiteral("fake-app-%1").arg(index)), m_setup(setup)
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, m_connectionName);
        m_service = connection.baseService();
        // The handler captures this, so a FakeApplication must stay where it was built. The test
        // class holds them by pointer for that reason.
        m_objects =
            std::make_unique<FakeAccessibleObjects>([this](const QDBusMessage &m) { return answer(m); }, setup.hung);
        // SubPath routes calls for everything below this path to the same object, so one fake
        // answers for the root and for each window without registering them singly.
        connection.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible"), m_objects.get(),
                                         QDBusConnection::SubPath);
    }
    // The body runs before m_objects is destroyed, so the bus thread has lost the pointer to the
    // fake by the time it goes. Disconnecting by name also frees the name for the next desktop,
    // which counts from 0 again.
    ~FakeApplication()
    {
        QDBusConnection(m_connectionName)
            .unregisterObject(QStringLiteral("/org/a11y/atspi/accessible"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    ObjectReference root() const { return {m_service, QDBusObjectPath(QString::fromLatin1(rootPath))}; }
    void setWindows(QList<bool> windows) { m_setup.windows = std::move(windows); }

private:
    // Calls are told apart by path and member only. Interface and arguments are not looked at, so
    // a Get on the root returns the name whichever property was asked for, and anything unknown
    // gets an empty reply, not an error.
    QList<QVariant> answer(const QDBusMessage &message)
    {
        if (message.path() == QLatin1String(rootPath) && message.member() == QLatin1String("GetChildren")) {
            QList<ObjectReference> windows;
            for (qsizetype i = 0; i < m_setup.windows.size(); ++i)
                windows.append(
                    {m_service, QDBusObjectPath(QString::fromLatin1(windowPathPrefix) + QString::number(i + 1))});
            return childrenReply(windows);
        }
        // A property Get returns a D-Bus variant, so the name is wrapped in QDBusVariant; a bare
        // string would have another signature.
        if (message.path() == QLatin1String(rootPath) && message.member() == QLatin1String("Get"))
            return {QVariant::fromValue(QDBusVariant(m_setup.name))};
        if (message.member() == QLatin1String("GetState")) {
            // A path ending in "/2" gives 2 - 1 = 1, the second entry of the list. A path without
            // a number gives toInt() 0 and so index -1, which value() below turns into false and
            // not into an access out of range.
            const qsizetype window = message.path().mid(qsizetype(qstrlen(windowPathPrefix))).toInt() - 1;
            // A frame's usual states (visible, showing, sensitive), with
            // the active bit as the setup says.
            uint first = (1u << 30) | (1u << 25) | (1u << 24);
            if (m_setup.windows.value(window))
                first |= 1u << stateActive;
            // The state set is 64 bits sent as two 32-bit words, the low one first. The active bit
            // lies in the first word, so the second stays zero.
            return {QVariant::fromValue(QList<uint>{first, 0})};
        }
        return {};
    }

    QString m_connectionName;
    AppSetup m_setup;
    QString m_service;
    std::unique_ptr<FakeAccessibleObjects> m_objects;
};

// org.a11y.Bus, as at-spi-bus-launcher serves it.
class FakeLauncher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    // Read afresh on each GetAddress call, so setLauncher() can change it while the object stays
    // registered.
    QString address;

public Q_SLOTS:
    // The slot's name is the D-Bus method name and the class info above gives the interface, so
    // renaming either takes the method away from callers.
    QString GetAddress() { return address; }
};

// A lookup that ran out of time comes back as no names with a reason that no row expects, so it
// fails the comparison whatever the row. The 10 s lie well above the 500 ms bound the tests set
// and below QtDBus's default.
FocusedApplication lookUp(AtspiFocusedApplication &focus)
{
    const auto outcome = awaitWithWatchdog(focus.lookUp(), 10s);
    if (!outcome.finished || !outcome.value)
        return {{}, QStringLiteral("the lookup did not finish within the watchdog")};
    return *outcome.value;
}

} // namespace

Q_DECLARE_METATYPE(Desktop)
Q_DECLARE_METATYPE(Launcher)

class AtspiFocusedApplicationTest : public QObject {
    Q_OBJECT

    SessionBus m_accessibilityBus;
    SessionBus m_sessionBus;
    FakeLauncher m_launcher;
    std::unique_ptr<FakeAccessibleObjects> m_registry;
    // What the registry answers to GetChildren, read at the time of each call.
    QList<ObjectReference> m_registered;
    std::vector<std::unique_ptr<FakeApplication>> m_applications;

    QDBusConnection launcherConnection() const { return QDBusConnection(QStringLiteral("fake-launcher")); }
    QDBusConnection registryConnection() const { return QDBusConnection(QStringLiteral("fake-registry")); }

    // Releasing the name first keeps one row's launcher from leaking into the next. The address is
    // in place before the name is taken again, so no caller can find the launcher with an old one.
    void setLauncher(Launcher launcher)
    {
        launcherConnection().unregisterService(QString::fromLatin1(busService));
        m_launcher.address = launcher == Launcher::StaleAddress
            ? QStringLiteral("unix:path=/nonexistent/tolka-test-a11y-bus")
            : m_accessibilityBus.address();
        if (launcher != Launcher::Absent)
            QVERIFY(launcherConnection().registerService(QString::fromLatin1(busService)));
    }

    void setDesktop(const Desktop &desktop)
    {
        // The old applications must go before new ones are built: the index starts at 0 again, and
        // a "fake-app-0" still connected would be handed back by QtDBus in place of a fresh
        // connection.
        m_applications.clear();
        m_registered.clear();
        int index = 0;
        for (const AppSetup &setup : desktop) {
            m_applications.push_back(std::make_unique<FakeApplication>(m_accessibilityBus.address(), setup, index++));
            m_registered.append(m_applications.back()->root());
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<ObjectReference>();
        qDBusRegisterMetaType<QList<ObjectReference>>();
        QString error = m_accessibilityBus.start(SessionBus::Activation::None);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_sessionBus.start(SessionBus::Activation::None);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QDBusConnection launcher =
            QDBusConnection::connectToBus(m_sessionBus.address(), QStringLiteral("fake-launcher"));
        // The object stays exported for the whole run. Whether the launcher is running is decided
        // by the ownership of its bus name alone.
        QVERIFY(launcher.registerObject(QString::fromLatin1(busPath), &m_launcher, QDBusConnection::ExportAllSlots));

        QDBusConnection registry =
            QDBusConnection::connectToBus(m_accessibilityBus.address(), QStringLiteral("fake-registry"));
        m_registry = std::make_unique<FakeAccessibleObjects>(
            [this](const QDBusMessage &message) {
                return message.member() == QLatin1String("GetChildren") ? childrenReply(m_registered)
                                                                        : QList<QVariant>{};
            },
            false);
        QVERIFY(registry.registerVirtualObject(QString::fromLatin1(rootPath), m_registry.get(),
                                               QDBusConnection::SingleNode));
        // The name is taken last, once the root object can answer, so whoever sees the name finds
        // the registry behind it.
        QVERIFY(registry.registerService(QString::fromLatin1(registryService)));
    }

    void cleanupTestCase()
    {
        // Applications and named connections are dropped while their buses still run. "session" is
        // the connection the lookups open; it is shared by name across the rows and closed only
        // here.
        m_applications.clear();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-registry"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-launcher"));
        QDBusConnection::disconnectFromBus(QStringLiteral("session"));
        m_sessionBus.stop();
        m_accessibilityBus.stop();
    }

    void lookUp_data()
    {
        QTest::addColumn<Launcher>("launcher");
        QTest::addColumn<bool>("registryRunning");
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<QStringList>("names");
        // The start of the expected reason, or empty when the lookup must give none.
        QTest::addColumn<QString>("reason");

        const AppSetup editor{QStringLiteral("mousepad"), {false}};
        // The terminal's list {false, true} puts the active bit on its window "/2" only. The
        // expected name is the application's, however many windows it has.
        QTest::newRow("the terminal's second window is active, beside an editor")
            << Launcher::Running << true << Desktop{editor, {QStringLiteral("xfce4-terminal"), {false, true}}}
            << QStringList{QStringLiteral("xfce4-terminal")} << QString();
        QTest::newRow("GNOME Console, alone") << Launcher::Running << true << Desktop{{QStringLiteral("kgx"), {true}}}
                                              << QStringList{QStringLiteral("kgx")} << QString();
        QTest::newRow("no window is active (the shell has the focus)")
            << Launcher::Running << true << Desktop{editor, {QStringLiteral("xfce4-terminal"), {false}}}
            << QStringList{} << QStringLiteral("no window on the accessibility bus is active");
        QTest::newRow("an application without windows")
            << Launcher::Running << true << Desktop{{QStringLiteral("gnome-terminal-server"), {}}} << QStringList{}
            << QStringLiteral("no window on the accessibility bus is active");
        QTest::newRow("two applications each say they are active")
            << Launcher::Running << true << Desktop{{QStringLiteral("kgx"), {true}}, {QStringLiteral("tilix"), {true}}}
            << QStringList{} << QStringLiteral("2 applications each say their window is active");
        QTest::newRow("no application on the bus") << Launcher::Running << true << Desktop{} << QStringList{}
                                                   << QStringLiteral("no application is on the accessibility bus");
        // The desktop holds an active window all the same, so the reason can only come from the
        // missing launcher and not from an empty bus. The next two rows do likewise.
        QTest::newRow("no accessibility bus (nothing is started for the lookup)")
            << Launcher::Absent << true << Desktop{{QStringLiteral("kgx"), {true}}} << QStringList{}
            << QStringLiteral("no accessibility bus is running (at-spi-bus-launcher)");
        QTest::newRow("the launcher names a bus that is gone")
            << Launcher::StaleAddress << true << Desktop{{QStringLiteral("kgx"), {true}}} << QStringList{}
            << QStringLiteral("cannot connect to the accessibility bus");
        QTest::newRow("no registry on the bus")
            << Launcher::Running << false << Desktop{{QStringLiteral("kgx"), {true}}} << QStringList{}
            << QStringLiteral("the accessibility registry did not answer");
        // Bounded: a peer that never answers costs the bound, not QtDBus's
        // 25 s default, which the watchdog would catch.
        QTest::newRow("a hung application beside the focused one")
            << Launcher::Running << true
            << Desktop{{QStringLiteral("hung"), {true}, true}, {QStringLiteral("xfce4-terminal"), {true}}}
            << QStringList{QStringLiteral("xfce4-terminal")} << QString();
        // The silent application counts as one without an active window. The editor does answer,
        // but is inactive, so the reason is the same as when nothing has the focus.
        QTest::newRow("the focused application hangs")
            << Launcher::Running << true << Desktop{editor, {QStringLiteral("kgx"), {true}, true}} << QStringList{}
            << QStringLiteral("no window on the accessibility bus is active");
    }

    void lookUp()
    {
        QFETCH(Launcher, launcher);
        QFETCH(bool, registryRunning);
        QFETCH(Desktop, desktop);
        QFETCH(QStringList, names);
        QFETCH(QString, reason);

        setLauncher(launcher);
        if (!registryRunning)
            QVERIFY(registryConnection().unregisterService(QString::fromLatin1(registryService)));
        // Runs on every way out, including the early return of a failed check. The name is
        // otherwise taken only in initTestCase(), so without this the rows after "no registry"
        // would find none either.
        auto restoreRegistry = qScopeGuard([&] {
            if (!registryRunning)
                registryConnection().registerService(QString::fromLatin1(registryService));
        });
        setDesktop(desktop);

        AtspiFocusedApplication focus(QDBusConnection::connectToBus(m_sessionBus.address(), QStringLiteral("session")),
                                      500ms);
        // The leading :: is needed because this slot has the same name and hides the helper.
        const FocusedApplication found = ::lookUp(focus);
        QCOMPARE(found.names, names);
        // Every string starts with the empty one, so the prefix test alone would let an unexpected
        // reason pass. Comparing the two isEmpty() results closes that: expected "" then accepts
        // only "".
        QVERIFY2(found.reason.startsWith(reason) && found.reason.isEmpty() == reason.isEmpty(),
                 qPrintable(found.reason));
    }

    // One lookup object serves every paste: the second sees the focus where
    // it has moved, over the connection the first made.
    void followsTheFocus()
    {
        setLauncher(Launcher::Running);
        setDesktop({{QStringLiteral("mousepad"), {true}}, {QStringLiteral("gnome-terminal-server"), {false}}});
        AtspiFocusedApplication focus(QDBusConnection::connectToBus(m_sessionBus.address(), QStringLiteral("session")),
                                      500ms);
        QCOMPARE(::lookUp(focus).names, QStringList{QStringLiteral("mousepad")});
        // The fakes change their answers without sending any signal, so the second lookup has to
        // ask again. A remembered answer would still say mousepad.
        m_applications[0]->setWindows({false});
        m_applications[1]->setWindows({true});
        QCOMPARE(::lookUp(focus).names, QStringList{QStringLiteral("gnome-terminal-server")});
    }
};

QTEST_GUILESS_MAIN(AtspiFocusedApplicationTest)
#include "test_atspi_focused_application.moc"
