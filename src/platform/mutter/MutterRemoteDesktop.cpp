// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/mutter/MutterRemoteDesktop.h"

// The paste chords' keysyms; the header defines them as macros only.
#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

#include "core/Logging.h"
#include "platform/mutter/MutterLog.h"
#include "platform/wayland/WaylandKeymap.h"
#include "platform/wayland/WaylandPipes.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QPointer>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QCoroTimer>

#include <fcntl.h>

#include <utility>

namespace tolka::mutter {

namespace {

using wayland::PipeReader;
using wayland::PipeWriter;
using wayland::UniqueFd;

// A text or image larger than this is not kept in a snapshot.
constexpr qsizetype snapshotTargetLimit = 64 * 1024 * 1024;
// How long a paste target may take to read what the session serves.
constexpr std::chrono::milliseconds transferBound = std::chrono::seconds(2);
// How soon a read Mutter refused while it finished the last one is asked
// again.
constexpr std::chrono::milliseconds parallelReadRetry(10);
// How long the paste chord's modifiers stay down when the paste target does
// not ask for the text (it may have read the selection before the chord).
// They apply to the user's own typing as well meanwhile, so not long.
constexpr std::chrono::milliseconds modifierHoldBound(300);

QString describe(const QDBusMessage &reply)
{
    const QDBusError error(reply);
    return error.message().isEmpty() ? error.name() : error.message();
}

// The descriptor Mutter sent, as one of our own that closes when dropped.
UniqueFd takeDescriptor(const QDBusMessage &reply)
{
    const auto fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    if (!fd.isValid())
        return {};
    UniqueFd own(::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
    if (own.isValid())
        ::fcntl(own.get(), F_SETFL, ::fcntl(own.get(), F_GETFL) | O_NONBLOCK);
    return own;
}

// Mutter 43 sends "mime-types" wrapped in a one-field structure, (as),
// though its interface description says as; both are read.
QStringList mimeTypesOf(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value.toStringList();
    const QDBusArgument argument = value.value<QDBusArgument>();
    QStringList types;
    if (argument.currentType() == QDBusArgument::StructureType) {
        argument.beginStructure();
        argument >> types;
        argument.endStructure();
    } else if (argument.currentType() == QDBusArgument::ArrayType) {
        argument >> types;
    }
    return types;
}

} // namespace

MutterRemoteDesktop::MutterRemoteDesktop(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{ }

MutterRemoteDesktop::~MutterRemoteDesktop()
{
    if (!m_sessionPath.isEmpty() && m_connection.isConnected()) {
        releaseHeldModifiers();
        m_connection.asyncCall(sessionCall(QStringLiteral("Stop")));
    }
}

QDBusMessage MutterRemoteDesktop::sessionCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(remoteDesktopService), m_sessionPath,
                                          QString::fromLatin1(sessionInterface), method);
}

QCoro::Task<MutterRemoteDesktop::State> MutterRemoteDesktop::open()
{
    if (m_opened)
        // A copy: QCoro moves from a named value co_returned to it.
        co_return MutterRemoteDesktop::State(m_state);
    m_opened = true;
    QPointer<MutterRemoteDesktop> self(this);
    const State gone{false, QStringLiteral("the remote-desktop session is gone")};
    auto finish = [&](bool works, QString reason) {
        m_state = {works, std::move(reason)};
        qCDebug(mutterLog, "mutter remote desktop: works=%s reason=%s", works ? "yes" : "no",
                qUtf8Printable(publicArg(m_state.reason)));
        return m_state;
    };
    if (!m_connection.isConnected())
        co_return finish(false, QStringLiteral("there is no session bus"));

    const QDBusMessage created =
        co_await qCoro(m_connection.asyncCall(QDBusMessage::createMethodCall(
                           QString::fromLatin1(remoteDesktopService), QString::fromLatin1(remoteDesktopPath),
                           QString::fromLatin1(remoteDesktopInterface), QStringLiteral("CreateSession"))))
            .waitForFinished();
    if (!self)
        co_return gone;
    if (created.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(created);
        if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoServer)
            co_return finish(false,
                             QStringLiteral("Mutter's remote-desktop interface is not on the session bus "
                                            "(the compositor is not GNOME's)"));
        co_return finish(false, QStringLiteral("Mutter refused a remote-desktop session (%1)").arg(describe(created)));
    }
    m_sessionPath = created.arguments().value(0).value<QDBusObjectPath>().path();
    if (m_sessionPath.isEmpty())
        co_return finish(false, QStringLiteral("Mutter sent no remote-desktop session"));

    // Listening starts before the clipboard is enabled, so the first owner
    // announcement is not missed.
    const QString service = QString::fromLatin1(remoteDesktopService);
    const QString interface = QString::fromLatin1(sessionInterface);
    m_connection.connect(service, m_sessionPath, interface, QStringLiteral("SelectionOwnerChanged"), this,
                         SLOT(handleSelectionOwnerChanged(QVariantMap)));
    m_connection.connect(service, m_sessionPath, interface, QStringLiteral("SelectionTransfer"), this,
                         SLOT(handleSelectionTransfer(QString, uint)));
    m_connection.connect(service, m_sessionPath, interface, QStringLiteral("Closed"), this, SLOT(handleClosed()));
    auto *watcher = new QDBusServiceWatcher(service, m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &MutterRemoteDesktop::handleServiceGone);

    const QDBusMessage started =
        co_await qCoro(m_connection.asyncCall(sessionCall(QStringLiteral("Start")))).waitForFinished();
    if (!self)
        co_return gone;
    if (started.type() == QDBusMessage::ErrorMessage)
        co_return finish(
            false, QStringLiteral("Mutter would not start the remote-desktop session (%1)").arg(describe(started)));

    QDBusMessage enable = sessionCall(QStringLiteral("EnableClipboard"));
    enable << QVariantMap{};
    const QDBusMessage enabled = co_await qCoro(m_connection.asyncCall(enable)).waitForFinished();
    if (!self)
        co_return gone;
    if (enabled.type() == QDBusMessage::ErrorMessage)
        co_return finish(
            false, QStringLiteral("Mutter would not share the clipboard with the session (%1)").arg(describe(enabled)));
    m_state.works = true;
    // Mutter drops the first key a new session sends (it is still setting
    // up the session's keyboard), so the first paste would lose its Ctrl+V.
    // A lone Shift tap now, which no application acts on, takes that place.
    notifyKeysym(XK_Shift_L, true);
    notifyKeysym(XK_Shift_L, false);
    co_return finish(true, {});
}

bool MutterRemoteDesktop::sendKeysym(uint32_t keysym, bool pressed)
{
    if (!m_state.works)
        return false;
    // Another key ends the chord.
    releaseHeldModifiers();
    return notifyKeysym(keysym, pressed);
}

bool MutterRemoteDesktop::notifyKeysym(uint32_t keysym, bool pressed)
{
    if (!m_state.works)
        return false;
    notifyKey({false, keysym}, pressed);
    return true;
}

QCoro::Task<> MutterRemoteDesktop::acknowledgePaste(QDBusPendingCall keyDown, quint64 generation)
{
    QPointer<MutterRemoteDesktop> self(this);
    co_await qCoro(keyDown).waitForFinished();
    // Mutter sends its signals and replies in order: every transfer it
    // requested before it handled the key came in before this reply.
    if (self && generation == m_selectionGeneration)
        m_pasteAcknowledged = true;
}

MutterRemoteDesktop::ChordKey MutterRemoteDesktop::chordKey(uint32_t keysym) const
{
    if (m_keymap) {
        const wayland::KeyInKeymap found = wayland::findKey(m_keymap->keymap(), keysym);
        // Mutter finds a keysym in the active group only, which it knows and
        // Tolka does not: a keysym every group has is best left to it.
        if (!found.inEveryGroup && found.evdevCode)
            return {true, *found.evdevCode};
    }
    return {false, keysym};
}

QDBusPendingCall MutterRemoteDesktop::notifyKey(ChordKey key, bool pressed)
{
    QDBusMessage call =
        sessionCall(key.isKeycode ? QStringLiteral("NotifyKeyboardKeycode") : QStringLiteral("NotifyKeyboardKeysym"));
    call << uint(key.value) << pressed;
    // Calls on one connection reach Mutter in the order they were sent, so
    // the chord's steps need no waiting for replies.
    return m_connection.asyncCall(call);
}

bool MutterRemoteDesktop::postPaste(PasteChord chord)
{
    if (!m_state.works)
        return false;
    releaseHeldModifiers();
    QList<uint32_t> modifierKeysyms;
    uint32_t pasteKeysym = XK_v;
    switch (chord) {
    case PasteChord::ControlV:
        modifierKeysyms = {XK_Control_L};
        break;
    case PasteChord::ControlShiftV:
        modifierKeysyms = {XK_Control_L, XK_Shift_L};
        break;
    case PasteChord::ControlAltV:
        modifierKeysyms = {XK_Control_L, XK_Alt_L};
        break;
    case PasteChord::ShiftInsert:
        modifierKeysyms = {XK_Shift_L};
        pasteKeysym = XK_Insert;
        break;
    }
    // Looked up once, so each key goes up as it went down should the keymap
    // change meanwhile.
    QList<ChordKey> modifiers;
    for (uint32_t modifier : modifierKeysyms)
        modifiers.append(chordKey(modifier));
    const ChordKey key = chordKey(pasteKeysym);
    for (ChordKey modifier : modifiers)
        notifyKey(modifier, true);
    acknowledgePaste(notifyKey(key, true), m_selectionGeneration);
    notifyKey(key, false);
    // GNOME Shell hands every key to IBus before the focused window sees it
    // and delivers it when IBus answers, but Mutter tells the window the
    // modifier state of the keys it has been sent, not of the ones IBus has
    // given back so far: a chord released at once reaches the window as the
    // bare key, its modifiers already up. So they stay down until the paste
    // target asks for the text, which it does only once it has the whole
    // chord.
    m_heldModifiers = modifiers;
    ++m_holdGeneration;
    releaseModifiersAfter(m_holdGeneration, modifierHoldBound);
    return true;
}

QCoro::Task<> MutterRemoteDesktop::releaseModifiersAfter(quint64 hold, std::chrono::milliseconds bound)
{
    QPointer<MutterRemoteDesktop> self(this);
    co_await QCoro::sleepFor(bound);
    if (self && hold == m_holdGeneration && !m_heldModifiers.isEmpty()) {
        qCDebug(mutterLog, "paste modifiers up: no transfer was asked for within the bound");
        releaseHeldModifiers();
    }
}

void MutterRemoteDesktop::releaseHeldModifiers()
{
    const QList<ChordKey> modifiers = std::exchange(m_heldModifiers, {});
    ++m_holdGeneration;
    for (auto modifier = modifiers.crbegin(); modifier != modifiers.crend(); ++modifier)
        notifyKey(*modifier, false);
}

QCoro::Task<std::optional<QByteArray>> MutterRemoteDesktop::readSelection(QString mimeType,
                                                                          std::chrono::milliseconds bound)
{
    if (!m_state.works)
        co_return std::nullopt;
    QPointer<MutterRemoteDesktop> self(this);
    const QDeadlineTimer deadline(bound);
    QDBusMessage reply;
    for (;;) {
        QDBusMessage call = sessionCall(QStringLiteral("SelectionRead"));
        call << mimeType;
        reply = co_await qCoro(m_connection.asyncCall(call, int(std::max<qint64>(1, deadline.remainingTime()))))
                    .waitForFinished();
        if (!self)
            co_return std::nullopt;
        // Mutter counts the session's last read as running until it has
        // handled that transfer's end, which comes after it closed the pipe:
        // the next read, sent as soon as the pipe ended, can reach Mutter
        // first and be refused as a parallel one ("Tried to read in
        // parallel"). That refusal passes in a moment; the type is not lost.
        if (reply.type() != QDBusMessage::ErrorMessage || QDBusError(reply).type() != QDBusError::LimitsExceeded
            || deadline.hasExpired())
            break;
        co_await QCoro::sleepFor(std::min(parallelReadRetry, std::chrono::milliseconds(deadline.remainingTime())));
        if (!self || !m_state.works)
            co_return std::nullopt;
    }
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return std::nullopt;
    UniqueFd fd = takeDescriptor(reply);
    if (!fd.isValid())
        co_return std::nullopt;
    // The reader only arms its notifier and timer when made, so it cannot
    // have finished before the wait begins.
    PipeReader reader(std::move(fd), bound, snapshotTargetLimit);
    co_await qCoro(&reader, &PipeReader::finished);
    if (reader.outcome() != PipeReader::Outcome::Complete)
        co_return std::nullopt;
    co_return reader.data();
}

void MutterRemoteDesktop::setSelection(ClipboardSnapshot contents)
{
    if (!m_state.works)
        return;
    m_contents = std::move(contents);
    ++m_selectionGeneration;
    m_pasteAcknowledged = false;
    QStringList types;
    for (const ClipboardTarget &target : std::as_const(m_contents))
        types.append(target.name);
    // Mutter refuses a selection without types, and a session cannot give
    // its selection up: DisableClipboard does, but Mutter 43 then neither
    // reports owner changes to the session nor lets it enable the clipboard
    // again. Were the selection given up, Mutter's clipboard manager would
    // put back the last text it saved, the dictation. So an empty clipboard
    // is a selection of one type that nobody pastes and the manager does
    // not save.
    if (types.isEmpty())
        types.append(QString::fromLatin1(placeholderMimeType));
    QDBusMessage call = sessionCall(QStringLiteral("SetSelection"));
    call << QVariantMap{{QStringLiteral("mime-types"), types}};
    m_connection.asyncCall(call);
    m_owns = true;
    m_awaitingOwnership = true;
}

void MutterRemoteDesktop::handleSelectionOwnerChanged(const QVariantMap &options)
{
    const bool sessionIsOwner = options.value(QStringLiteral("session-is-owner")).toBool();
    if (sessionIsOwner) {
        m_awaitingOwnership = false;
        m_owns = true;
        return;
    }
    // An announcement Mutter made before it handled our SetSelection.
    if (m_awaitingOwnership)
        return;
    m_owns = false;
    // Another Tolka's empty clipboard is an empty clipboard here too.
    m_mimeTypes = mimeTypesOf(options.value(QStringLiteral("mime-types")));
    m_mimeTypes.removeAll(QString::fromLatin1(placeholderMimeType));
    Q_EMIT selectionChanged();
}

void MutterRemoteDesktop::handleSelectionTransfer(const QString &mimeType, uint serial)
{
    // The paste target has the whole chord.
    if (m_pasteAcknowledged && !m_heldModifiers.isEmpty()) {
        qCDebug(mutterLog, "paste modifiers up: the paste target asked for %s", qUtf8Printable(mimeType));
        releaseHeldModifiers();
    }
    serveTransfer(mimeType, serial, m_pasteAcknowledged);
}

QCoro::Task<> MutterRemoteDesktop::serveTransfer(QString mimeType, uint serial, bool afterPaste)
{
    QPointer<MutterRemoteDesktop> self(this);
    auto done = [this, serial](bool success) {
        QDBusMessage call = sessionCall(QStringLiteral("SelectionWriteDone"));
        call << serial << success;
        m_connection.asyncCall(call);
    };
    QByteArray data;
    bool found = false;
    for (const ClipboardTarget &target : std::as_const(m_contents)) {
        if (target.name == mimeType) {
            data = target.data;
            found = true;
            break;
        }
    }
    if (!found || !m_owns) {
        done(false);
        co_return;
    }
    QDBusMessage call = sessionCall(QStringLiteral("SelectionWrite"));
    call << serial;
    const QDBusMessage reply = co_await qCoro(m_connection.asyncCall(call)).waitForFinished();
    if (!self)
        co_return;
    UniqueFd fd = reply.type() == QDBusMessage::ErrorMessage ? UniqueFd() : takeDescriptor(reply);
    if (!fd.isValid()) {
        done(false);
        co_return;
    }
    PipeWriter writer(std::move(fd), data, transferBound);
    const bool complete = co_await qCoro(&writer, &PipeWriter::finished);
    if (!self)
        co_return;
    done(complete);
    if (complete)
        Q_EMIT selectionServed(mimeType, afterPaste);
}

void MutterRemoteDesktop::handleClosed()
{
    close(QStringLiteral("Mutter closed the remote-desktop session"));
}

void MutterRemoteDesktop::handleServiceGone()
{
    close(QStringLiteral("Mutter left the session bus"));
}

void MutterRemoteDesktop::close(const QString &reason)
{
    if (!m_state.works)
        return;
    m_state = {false, reason};
    m_owns = false;
    m_sessionPath.clear();
    Q_EMIT closed(reason);
}

} // namespace tolka::mutter
