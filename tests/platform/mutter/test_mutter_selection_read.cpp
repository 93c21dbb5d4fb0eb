// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading the clipboard through a Mutter remote-desktop session, against a
// Mutter of the test's own on a private session bus. Mutter 43 counts a
// session's read as running until it has handled the end of that transfer,
// which comes after it closed the pipe; a read asked as soon as the pipe
// ended can reach it first and is refused as a parallel one. The fake
// refuses such reads on cue, so a snapshot of several types meets that
// refusal every run, not only on a loaded machine.

#include "platform/mutter/MutterClipboard.h"
#include "platform/mutter/MutterRemoteDesktop.h"

#include "AwaitWithWatchdog.h"
#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <memory>

using namespace tolka;
using namespace tolka::mutter;
using namespace tolka::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tolka::ClipboardSnapshot)

namespace {

using Refusals = QMap<QString, int>;

constexpr char sessionPath[] = "/org/gnome/Mutter/RemoteDesktop/Session/1";
constexpr char parallelRead[] = "Tried to read in parallel";

// The one session Mutter hands out, and the clipboard owner behind it: each
// SelectionRead is answered with a pipe holding that type's bytes, unless
// the type still has refusals left.
class FakeSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop.Session")

public:
    ClipboardSnapshot selection;
    // Reads of a type refused as parallel ones before one is served.
    Refusals busy;
    // Reads of a type refused with this error instead, every time.
    QString failingType;
    QString failure = QStringLiteral("org.freedesktop.DBus.Error.Failed");
    // Every type asked for, in order.
    QStringList reads;

public Q_SLOTS:
    void Start() { }
    void Stop() { }
    void EnableClipboard(const QVariantMap &) { }
    void NotifyKeyboardKeysym(uint, bool) { }

    QDBusUnixFileDescriptor SelectionRead(const QString &mimeType)
    {
        reads.append(mimeType);
        if (mimeType == failingType) {
            sendErrorReply(failure, QStringLiteral("No selection owner available"));
            return {};
        }
        if (int &left = busy[mimeType]; left > 0) {
            --left;
            sendErrorReply(QDBusError::LimitsExceeded, QString::fromLatin1(parallelRead));
            return {};
        }
        QByteArray data;
        for (const ClipboardTarget &target : std::as_const(selection)) {
            if (target.name == mimeType)
                data = target.data;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
            return {};
        }
        // Small enough for the pipe's buffer: written whole before the reply.
        const bool written = ::write(ends[1], data.constData(), size_t(data.size())) == data.size();
        ::close(ends[1]);
        if (!written) {
            ::close(ends[0]);
            sendErrorReply(QDBusError::Failed, QStringLiteral("short write"));
            return {};
        }
        QDBusUnixFileDescriptor readEnd(ends[0]);
        ::close(ends[0]);
        return readEnd;
    }
};

class FakeRemoteDesktop : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop")

public Q_SLOTS:
    QDBusObjectPath CreateSession() { return QDBusObjectPath(QString::fromLatin1(sessionPath)); }
};

struct FakeMutter {
    FakeMutter() : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-mutter")))
    {
        connection.registerObject(QString::fromLatin1(remoteDesktopPath), &remoteDesktop,
                                  QDBusConnection::ExportAllSlots);
        connection.registerObject(QString::fromLatin1(sessionPath), &session, QDBusConnection::ExportAllSlots);
        registered = connection.registerService(QString::fromLatin1(remoteDesktopService));
    }
    ~FakeMutter()
    {
        connection.unregisterService(QString::fromLatin1(remoteDesktopService));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-mutter"));
    }
    FakeMutter(const FakeMutter &) = delete;
    FakeMutter &operator=(const FakeMutter &) = delete;

    // Another client took the clipboard with these types.
    void announce(const QStringList &types)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(QString::fromLatin1(sessionPath), QString::fromLatin1(sessionInterface),
                                       QStringLiteral("SelectionOwnerChanged"));
        signal << QVariantMap{{QStringLiteral("mime-types"), types}, {QStringLiteral("session-is-owner"), false}};
        connection.send(signal);
    }

    QDBusConnection connection;
    FakeRemoteDesktop remoteDesktop;
    FakeSession session;
    bool registered = false;
};

QStringList typesOf(const ClipboardSnapshot &snapshot)
{
    QStringList types;
    for (const ClipboardTarget &target : snapshot)
        types.append(target.name);
    return types;
}

} // namespace

class MutterSelectionReadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString error = m_bus.start(SessionBus::Activation::None); !error.isEmpty())
            QFAIL(qPrintable(error));
    }

    void cleanup() { QDBusConnection::disconnectFromBus(QStringLiteral("app-side")); }

    void snapshotKeepsEveryType_data()
    {
        const ClipboardSnapshot text{{QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept ünïcode")},
                                     {QStringLiteral("text/plain"), QByteArray("kept plain")}};
        const ClipboardSnapshot utf8Only{text.first()};
        QTest::addColumn<ClipboardSnapshot>("selection");
        QTest::addColumn<Refusals>("busy");
        QTest::addColumn<QString>("failingType");
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<ClipboardSnapshot>("expected");
        QTest::newRow("second type refused once while Mutter finishes the first read")
            << text << Refusals{{QStringLiteral("text/plain"), 1}} << QString() << 5000 << text;
        QTest::newRow("refused several times in a row")
            << text << Refusals{{QStringLiteral("text/plain"), 4}} << QString() << 5000 << text;
        QTest::newRow("every type refused once")
            << text << Refusals{{QStringLiteral("text/plain;charset=utf-8"), 1}, {QStringLiteral("text/plain"), 1}}
            << QString() << 5000 << text;
        QTest::newRow("still refused when the bound ends: that type is left out")
            << text << Refusals{{QStringLiteral("text/plain"), INT_MAX}} << QString() << 200 << utf8Only;
        QTest::newRow("another error leaves the type out")
            << text << Refusals{} << QStringLiteral("text/plain") << 5000 << utf8Only;
    }
    void snapshotKeepsEveryType()
    {
        QFETCH(ClipboardSnapshot, selection);
        QFETCH(Refusals, busy);
        QFETCH(QString, failingType);
        QFETCH(int, boundMs);
        QFETCH(ClipboardSnapshot, expected);

        FakeMutter mutter;
        QVERIFY(mutter.registered);
        mutter.session.selection = selection;
        mutter.session.busy = busy;
        mutter.session.failingType = failingType;
        auto desktop = std::make_shared<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("app-side")));
        const auto opened = awaitWithWatchdog(desktop->open(), 10s);
        QVERIFY(opened.finished && opened.value);
        QVERIFY2(opened.value->works, qPrintable(opened.value->reason));
        mutter.announce(typesOf(selection));
        QTRY_COMPARE_WITH_TIMEOUT(desktop->selectionMimeTypes(), typesOf(selection), 10000);

        MutterClipboard clipboard(desktop, std::chrono::milliseconds(boundMs));
        const auto snapshot = awaitWithWatchdog(clipboard.snapshot(), 20s);
        QVERIFY(snapshot.finished && snapshot.value);
        QCOMPARE(*snapshot.value, expected);
        // Each refusal was met and asked again, once.
        for (auto refused = busy.cbegin(); refused != busy.cend(); ++refused) {
            if (refused.value() != INT_MAX)
                QCOMPARE(mutter.session.reads.count(refused.key()), refused.value() + 1);
        }
        // Only the parallel-read refusal is worth asking again: any other
        // answer stays the same however often it is asked.
        if (!failingType.isEmpty())
            QCOMPARE(mutter.session.reads.count(failingType), 1);
    }

private:
    SessionBus m_bus;
};

QTEST_GUILESS_MAIN(MutterSelectionReadTest)
#include "test_mutter_selection_read.moc"
