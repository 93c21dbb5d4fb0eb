// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/portal/PortalRemoteDesktop.h"

#include "core/ConfigFile.h"
#include "platform/portal/PortalLog.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <QCoroDBusPendingCall>

// The keysyms alone, without Xlib: the portal takes X keysyms whatever the
// session, and this backend links no X library.
#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

namespace tolka::portal {

// Runs a keyboard session with the desktop portal and types chords into it. open() moves the phase
// to Opening and openSession() makes the requests one after another; each failure or success
// leaves through finish(), which sets the state and announces it. An open session ends through
// end(), from the Closed signal or the portal's exit, and may then be opened again. Keys go
// through one queue that sends an event only after the previous reply. A non-empty session handle
// means there is a session left to close, so it is cleared wherever the session is already gone.
QList<uint32_t> chordKeysyms(PasteChord chord)
{
    switch (chord) {
    case PasteChord::ControlV:
        return {XK_Control_L, XK_v};
    case PasteChord::ControlShiftV:
        return {XK_Control_L, XK_Shift_L, XK_v};
    case PasteChord::ShiftInsert:
        return {XK_Shift_L, XK_Insert};
    case PasteChord::ControlAltV:
        return {XK_Control_L, XK_Alt_L, XK_v};
    }
    return {XK_Control_L, XK_v};
}

namespace {

QDBusMessage portalCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                          QString::fromLatin1(remoteDesktopInterface), method);
}

QDBusMessage propertyGet(const QString &property)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(remoteDesktopInterface) << property;
    return get;
}

// A reply without arguments, or with something that is no number, gives 0. Both callers treat 0 as
// not offered: version 0 is below 1, and device bits of 0 hold no keyboard.
uint propertyValue(const QDBusMessage &reply)
{
    return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

const QString askedAgainAtStart = QStringLiteral("Tolka asks again when it next starts");

} // namespace

// Nothing goes over the bus until open() is called.
PortalRemoteDesktop::PortalRemoteDesktop(QDBusConnection connection, Options options, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_options(std::move(options))
{ }

PortalRemoteDesktop::~PortalRemoteDesktop()
{
    closeOnBus();
}

// Stops listening before it asks for the close, so a session given up on this side does not come
// back as one the desktop ended. The call's reply is not waited for, which lets the destructor use
// it too. An empty handle makes it a no-op.
void PortalRemoteDesktop::closeOnBus()
{
    if (m_sessionHandle.isEmpty() || !m_connection.isConnected())
        return;
    m_connection.disconnect(QString::fromLatin1(portalService), m_sessionHandle, QString::fromLatin1(sessionInterface),
                            QStringLiteral("Closed"), this, SLOT(handleSessionClosed(QVariantMap)));
    m_connection.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(portalService), m_sessionHandle,
                                                          QString::fromLatin1(sessionInterface),
                                                          QStringLiteral("Close")));
    m_sessionHandle.clear();
}

// Every outcome of openSession() other than a destroyed object passes through here, as does the
// end of an open session. Any phase but Open also closes a session that was created on the way,
// for example when SelectDevices is refused after CreateSession succeeded.
PortalRemoteDesktop::State PortalRemoteDesktop::finish(Phase phase, QString reason)
{
    if (phase != Phase::Open)
        closeOnBus();
    m_state = {phase, std::move(reason)};
    qCInfo(portalLog, "RemoteDesktop portal: %s%s%s", phase == Phase::Open ? "session open" : "no session",
           m_state.reason.isEmpty() ? "" : ": ", qUtf8Printable(m_state.reason));
    Q_EMIT stateChanged();
    return m_state;
}

QCoro::Task<PortalRemoteDesktop::State> PortalRemoteDesktop::open()
{
    if (m_state.phase == Phase::Opening || m_state.phase == Phase::Open)
        // A copy: QCoro moves from a named value co_returned to it.
        co_return PortalRemoteDesktop::State(m_state);
    // Set before the first wait, so a second open() during the dialog returns the Opening state
    // instead of starting another session.
    m_state = {Phase::Opening, QStringLiteral("Tolka is waiting for an answer in the desktop's remote-control dialog")};
    co_return co_await openSession();
}

void PortalRemoteDesktop::reopenIfEnded()
{
    if (m_state.phase != Phase::Ended)
        return;
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures would die with the temporary lambda at the end of this statement, before the
    // portal answers.
    [](QPointer<PortalRemoteDesktop> self) -> QCoro::Task<> {
        // Started here, it runs to its first wait at once; the object may
        // be gone by the time the portal answers, which open() checks.
        if (self)
            co_await self->open();
    }(this);
}

// The object may be destroyed during any wait, so self is checked after each co_await before a
// member is touched. The state for that case is built beforehand as a local, because it has to be
// returned without the object.
QCoro::Task<PortalRemoteDesktop::State> PortalRemoteDesktop::openSession()
{
    QPointer<PortalRemoteDesktop> self(this);
    const State gone{Phase::Unavailable, QStringLiteral("the remote-control session is gone")};
    if (!m_connection.isConnected())
        co_return finish(Phase::Unavailable, QStringLiteral("there is no session bus"));

    // The frontend exports RemoteDesktop only when the desktop's backend
    // implements it, so its version property says both.
    const QDBusMessage versionReply =
        co_await qCoro(m_connection.asyncCall(propertyGet(QStringLiteral("version")))).waitForFinished();
    if (!self)
        co_return gone;
    // A failed call separates two cases for the user: no portal service on the bus at all, or a
    // portal that answers but has no such interface.
    if (versionReply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(versionReply);
        co_return finish(Phase::Unavailable,
                         isMissingService(error) ? QStringLiteral("no desktop portal is running (xdg-desktop-portal)")
                                                 : QStringLiteral("the desktop portal offers no remote desktop"));
    }
    m_version = propertyValue(versionReply);
    if (m_version < 1)
        co_return finish(Phase::Unavailable, QStringLiteral("the desktop portal offers no remote desktop"));
    const QDBusMessage devicesReply =
        co_await qCoro(m_connection.asyncCall(propertyGet(QStringLiteral("AvailableDeviceTypes")))).waitForFinished();
    if (!self)
        co_return gone;
    // Tests the keyboard bit alone, so other devices do not matter: a value of 3 passes (3 & 1 =
    // 1), a value of 2 does not (2 & 1 = 0).
    if (devicesReply.type() == QDBusMessage::ErrorMessage || !(propertyValue(devicesReply) & keyboardDevice))
        co_return finish(Phase::Unavailable, QStringLiteral("the desktop portal's remote desktop offers no keyboard"));

    // Turns a request's outcome into a phase and reason. Phase Open here only means that there is
    // no problem and the next step may follow; the object's own phase stays Opening. A response of
    // 0 is success, any other is a refusal.
    const auto answerProblem = [](const RequestOutcome &outcome, const QString &what) -> std::pair<Phase, QString> {
        switch (outcome.kind) {
        case RequestOutcome::Kind::CallError:
            // Both texts go into one arg() call, which fills the places in a single pass; with
            // chained calls, a %1 inside the portal's error text would be replaced as well.
            return {Phase::Unavailable,
                    QStringLiteral("the desktop portal refused the %1 (%2)").arg(what, describe(outcome.error))};
        case RequestOutcome::Kind::Unanswered:
            return {Phase::Unavailable, QStringLiteral("the desktop portal did not answer the %1").arg(what)};
        case RequestOutcome::Kind::Answered:
            break;
        }
        if (outcome.response == 0)
            return {Phase::Open, {}};
        return {Phase::Refused, QStringLiteral("the desktop refused the %1; %2").arg(what, askedAgainAtStart)};
    };

    // The handle token names the Request object that will carry the answer, so the same value goes
    // into the options and to portalRequest(), and each request takes a new one.
    QString token = newHandleToken();
    QDBusMessage create = portalCall(QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), newHandleToken()}};
    const RequestOutcome created = co_await portalRequest(m_connection, create, token, m_options.requestBound);
    if (!self)
        co_return gone;
    if (const auto [phase, problem] = answerProblem(created, QStringLiteral("remote-control session"));
        phase != Phase::Open)
        co_return finish(phase, problem);
    m_sessionHandle = handleFromResult(created.results.value(QStringLiteral("session_handle")));
    if (m_sessionHandle.isEmpty())
        co_return finish(Phase::Unavailable, QStringLiteral("the desktop portal sent no remote-control session"));
    // Listened to from before the session starts, so an end that comes
    // right after is not missed.
    m_connection.connect(QString::fromLatin1(portalService), m_sessionHandle, QString::fromLatin1(sessionInterface),
                         QStringLiteral("Closed"), this, SLOT(handleSessionClosed(QVariantMap)));
    // Made once per object, not per session: a reopened session passes here again, and a second
    // watcher would report the same exit twice.
    if (!m_watchingService) {
        // A portal that exits (or crashes) takes the session with it,
        // without a Closed signal.
        m_watchingService = true;
        auto *watcher = new QDBusServiceWatcher(QString::fromLatin1(portalService), m_connection,
                                                QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            // Cleared first, so finish() sends no Close to a service that has left. While the
            // session is still opening, end() changes nothing and the empty handle is the only
            // trace, found after Start.
            m_sessionHandle.clear();
            end(QStringLiteral("the desktop portal left the session bus"));
        });
    }

    token = newHandleToken();
    QVariantMap selectOptions{{QStringLiteral("handle_token"), token}, {QStringLiteral("types"), keyboardDevice}};
    // Version 1 gets the device types alone. Without a stored token the restore option is left
    // out, and the grant is asked for anew.
    if (m_version >= 2) {
        selectOptions.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (const QString restoreToken = readRestoreToken(); !restoreToken.isEmpty())
            selectOptions.insert(QStringLiteral("restore_token"), restoreToken);
    }
    QDBusMessage select = portalCall(QStringLiteral("SelectDevices"));
    select << QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) << selectOptions;
    const RequestOutcome selected = co_await portalRequest(m_connection, select, token, m_options.requestBound);
    if (!self)
        co_return gone;
    if (const auto [phase, problem] = answerProblem(selected, QStringLiteral("keyboard for remote control"));
        phase != Phase::Open)
        co_return finish(phase, problem);

    // The dialog: the answer takes as long as the user does.
    token = newHandleToken();
    QDBusMessage start = portalCall(QStringLiteral("Start"));
    start << QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) << QString()
          << QVariantMap{{QStringLiteral("handle_token"), token}};
    // Waits for a person and so uses the consent bound, 10 minutes by default, where the other
    // requests have 20 seconds.
    const RequestOutcome started = co_await portalRequest(m_connection, start, token, m_options.consentBound);
    if (!self)
        co_return gone;
    // Has to come before answerProblem(), which would call a missing answer Unavailable. Here the
    // silence is the user's, so it counts as Refused, and reopenIfEnded() leaves it alone.
    if (started.kind == RequestOutcome::Kind::Unanswered)
        co_return finish(
            Phase::Refused,
            QStringLiteral("the desktop's remote-control dialog was not answered; %1").arg(askedAgainAtStart));
    if (started.kind == RequestOutcome::Kind::Answered && started.response != 0)
        co_return finish(
            Phase::Refused,
            QStringLiteral("remote control was refused in the desktop's dialog; %1").arg(askedAgainAtStart));
    // Unanswered and refused are already handled, so only a failed call can still be reported
    // here.
    if (const auto [phase, problem] = answerProblem(started, QStringLiteral("remote-control session"));
        phase != Phase::Open)
        co_return finish(phase, problem);
    // The session closed, or the portal left, while Start was waiting. The phase was Opening, so
    // end() ignored it; Ended lets reopenIfEnded() ask again.
    if (m_sessionHandle.isEmpty())
        co_return finish(Phase::Ended, QStringLiteral("the desktop ended the remote-control session at once"));
    // A result without devices reads as 0 and is treated as no keyboard granted.
    if (!(started.results.value(QStringLiteral("devices")).toUInt() & keyboardDevice))
        co_return finish(
            Phase::Refused,
            QStringLiteral("the desktop granted no keyboard for remote control; %1").arg(askedAgainAtStart));
    // Each token restores one session; the next start needs the one this
    // start returned. Without one (the user did not allow it to be
    // remembered) the old token is spent.
    if (m_version >= 2)
        storeRestoreToken(started.results.value(QStringLiteral("restore_token")).toString());
    // Only from here on does isOpen() hold and sendKeysym() accept keys.
    co_return finish(Phase::Open, {});
}

// Drops the signal connection while the old handle is still known, since a reopened session brings
// its own handle. The handle is then cleared before end(), so that finish() finds no session to
// close.
void PortalRemoteDesktop::handleSessionClosed(const QVariantMap &)
{
    // The session is gone on the portal's side; nothing to close.
    m_connection.disconnect(QString::fromLatin1(portalService), m_sessionHandle, QString::fromLatin1(sessionInterface),
                            QStringLiteral("Closed"), this, SLOT(handleSessionClosed(QVariantMap)));
    m_sessionHandle.clear();
    end(QStringLiteral("the desktop ended the remote-control session; Tolka asks again at the next paste"));
}

// Acts on an open session only. A Closed signal followed by the portal's exit is thus reported
// once, and a refusal or a running open() keeps its phase.
void PortalRemoteDesktop::end(const QString &reason)
{
    if (m_state.phase != Phase::Open)
        return;
    finish(Phase::Ended, reason);
}

// True means that the event was queued, not that the portal accepted it; a later refusal is only
// logged.
bool PortalRemoteDesktop::sendKeysym(uint32_t keysym, bool pressed)
{
    if (!isOpen())
        return false;
    m_keys.append({keysym, pressed});
    sendNextKey();
    return true;
}

// Called for each new event and again after each reply; the in-flight flag turns the extra calls
// away, so the events keep their order.
void PortalRemoteDesktop::sendNextKey()
{
    if (m_keyInFlight || m_keys.isEmpty())
        return;
    // The session ended with events still waiting. They belong to a paste that can no longer
    // finish, so they are dropped.
    if (!isOpen()) {
        m_keys.clear();
        return;
    }
    const KeyEvent key = m_keys.takeFirst();
    QDBusMessage call = portalCall(QStringLiteral("NotifyKeyboardKeysym"));
    // QtDBus takes the argument types from the C++ types, so the casts fix the call's signature: a
    // signed keysym, then an unsigned state, 1 for down and 0 for up.
    call << QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) << QVariantMap{} << int(key.keysym)
         << uint(key.pressed ? 1 : 0);
    m_keyInFlight = true;
    // Owned by this object, so no reply is handled after its destruction.
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // A refused key does not stop the queue, so the releases behind it are still sent.
        if (watcher->isError())
            qCWarning(portalLog, "The RemoteDesktop portal refused a key: %s",
                      qUtf8Printable(watcher->error().message()));
        // Must be reset before the next call, which would otherwise return at its first check and
        // leave the queue standing.
        m_keyInFlight = false;
        sendNextKey();
    });
}

// Control+V makes four events: Control down, V down, V up, Control up. The first is sent at once
// and the other three wait in the queue.
bool PortalRemoteDesktop::postPaste(PasteChord chord)
{
    const QList<uint32_t> keys = chordKeysyms(chord);
    bool sent = true;
    // The call stands left of the && so that it is made even after an earlier one failed.
    for (const uint32_t key : keys)
        sent = sendKeysym(key, true) && sent;
    for (auto key = keys.crbegin(); key != keys.crend(); ++key)
        sent = sendKeysym(*key, false) && sent;
    return sent;
}

// An empty result means there is no grant to restore. A missing file is normal before the first
// grant and is not logged; other read failures are. Trimming removes the newline that
// storeRestoreToken() appends.
QString PortalRemoteDesktop::readRestoreToken() const
{
    if (m_options.restoreTokenPath.isEmpty())
        return {};
    // A token is a few dozen characters; anything else there (a FIFO, a
    // device, a huge file) means no grant to restore, and asks again.
    const ConfigFileRead file = readConfigFile(m_options.restoreTokenPath, 4096, ConfigFileContent::Utf8Text);
    if (!file.ok()) {
        if (file.status != ConfigFileRead::Status::Missing)
            qCWarning(portalLog, "Not using the remote-control grant in %s: %s",
                      qUtf8Printable(m_options.restoreTokenPath), qUtf8Printable(file.error));
        return {};
    }
    return QString::fromUtf8(file.data).trimmed();
}

void PortalRemoteDesktop::storeRestoreToken(const QString &token) const
{
    if (m_options.restoreTokenPath.isEmpty())
        return;
    // No new token came with this start, so the file goes too and the next start sends none.
    if (token.isEmpty()) {
        QFile::remove(m_options.restoreTokenPath);
        return;
    }
    const QString directory = QFileInfo(m_options.restoreTokenPath).absolutePath();
    if (!QDir().mkpath(directory)) {
        qCWarning(portalLog, "Cannot keep the remote-control grant: cannot create %s", qUtf8Printable(directory));
        return;
    }
    QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The token stands for the user's consent: the temporary file is made
    // private before it is written, and the rename keeps its mode.
    QSaveFile file(m_options.restoreTokenPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(portalLog, "Cannot keep the remote-control grant: %s", qUtf8Printable(file.errorString()));
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = token.toUtf8() + '\n';
    // The target is replaced only by commit(). After a short write commit() is not reached, the
    // temporary file is discarded and the previous file stays as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        qCWarning(portalLog, "Cannot keep the remote-control grant: %s", qUtf8Printable(file.errorString()));
}

} // namespace tolka::portal
