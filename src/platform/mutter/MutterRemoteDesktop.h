// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A remote-desktop session with Mutter, GNOME's compositor, over its own
// D-Bus interface (org.gnome.Mutter.RemoteDesktop). This is Mutter's
// private interface for GNOME's own remote-desktop service, not a portal:
// Mutter serves it to any client of the session bus without a dialog,
// while the RemoteDesktop portal asks the user at every session. Other
// compositors do not have it.
//
// Tolka uses two of its parts. The keyboard: NotifyKeyboardKeysym presses
// keysyms in the focused window, but drops any keysym the active layout
// lacks, so it sends only the paste chord and never types text. Where a
// layout the user has lacks a chord's keysym (Russian has no v), the key
// that gives it in another layout goes as a key code instead
// (NotifyKeyboardKeycode), looked up in the compositor's keymap when one is
// given; applications find their Ctrl+V on that key in any layout. The clipboard: once
// enabled, the session hears of every new selection (SelectionOwnerChanged),
// reads the current one per MIME type through a pipe Mutter makes
// (SelectionRead), and can own the selection itself (SetSelection), serving
// each paste target's request (SelectionTransfer) through a pipe of
// Mutter's (SelectionWrite, SelectionWriteDone).
//
// Mutter ties a session to the bus connection that made it and ends it when
// that connection goes. Everything here runs on the thread that owns the
// object; nothing waits on the bus or a pipe.

#include "insertion/Clipboard.h"
#include "insertion/PasteMethod.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tolka::wayland {
class WaylandKeymap;
}

namespace tolka::mutter {

inline constexpr char remoteDesktopService[] = "org.gnome.Mutter.RemoteDesktop";
inline constexpr char remoteDesktopPath[] = "/org/gnome/Mutter/RemoteDesktop";
inline constexpr char remoteDesktopInterface[] = "org.gnome.Mutter.RemoteDesktop";
inline constexpr char sessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";
// The one type of the selection that stands for an empty clipboard (see
// setSelection()); nobody pastes it.
inline constexpr char placeholderMimeType[] = "application/x-tolka-nothing";

class MutterRemoteDesktop final : public QObject {
    Q_OBJECT

public:
    struct State {
        bool works = false;
        // Why the session cannot be used; empty when it works.
        QString reason;
    };

    explicit MutterRemoteDesktop(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    // Stops the session, which gives up a selection it owns.
    ~MutterRemoteDesktop() override;

    // Creates and starts the session and enables its clipboard. Completes
    // with works, or why not: no Mutter on the bus, or a step it refused.
    // Called once.
    QCoro::Task<State> open();
    const State &state() const { return m_state; }
    bool isOpen() const { return m_state.works; }
    QString sessionPath() const { return m_sessionPath; }

    // The compositor's keymap, in which the chord's keys are looked up.
    // Without one they go as keysyms.
    void setKeymap(std::shared_ptr<const wayland::WaylandKeymap> keymap) { m_keymap = std::move(keymap); }

    // One keysym going down or up in the focused window; the last paste
    // chord's modifiers go up first. False when the session is not open.
    bool sendKeysym(uint32_t keysym, bool pressed);
    // The paste chord, pressed and released: its key at once, its modifiers
    // once the paste target asks for the selection the session owns (or
    // after a bound, or at the next chord). False when the session is not
    // open.
    bool postPaste(PasteChord chord = PasteChord::ControlV);

    // The MIME types of the current selection as Mutter last announced
    // them; empty when there is none, or while the session owns it.
    QStringList selectionMimeTypes() const { return m_mimeTypes; }
    // The session's own contents are the selection: nobody has copied
    // anything since setSelection().
    bool ownsSelection() const { return m_owns; }
    // Reads one type of the current selection; nothing when Mutter refused
    // or the owner did not answer within the bound. A read Mutter turns
    // away as parallel to the last one is asked again within the bound.
    QCoro::Task<std::optional<QByteArray>> readSelection(QString mimeType, std::chrono::milliseconds bound);
    // Makes the targets the selection, served from memory for as long as
    // the session owns it. An empty list leaves nothing to paste.
    void setSelection(ClipboardSnapshot contents);

Q_SIGNALS:
    // Another client's selection (or none) replaced the previous one.
    void selectionChanged();
    // A reader has been sent one of the session's targets whole. afterPaste
    // says it asked after Mutter had handled the last paste keystroke:
    // Mutter's own clipboard manager reads every new text selection at
    // once, to keep it once its owner is gone, and that read is no paste.
    void selectionServed(const QString &mimeType, bool afterPaste);
    // Mutter ended the session (or left the bus); nothing works after it.
    void closed(const QString &reason);

private Q_SLOTS:
    void handleSelectionOwnerChanged(const QVariantMap &options);
    void handleSelectionTransfer(const QString &mimeType, uint serial);
    void handleClosed();
    void handleServiceGone();

private:
    QCoro::Task<> serveTransfer(QString mimeType, uint serial, bool afterPaste);
    QCoro::Task<> acknowledgePaste(QDBusPendingCall keyDown, quint64 generation);
    // One key of the chord: a keysym, or a key code where the keymap says
    // so.
    struct ChordKey {
        bool isKeycode = false;
        uint32_t value = 0;
    };
    ChordKey chordKey(uint32_t keysym) const;
    QDBusPendingCall notifyKey(ChordKey key, bool pressed);
    QCoro::Task<> releaseModifiersAfter(quint64 hold, std::chrono::milliseconds bound);
    void releaseHeldModifiers();
    bool notifyKeysym(uint32_t keysym, bool pressed);
    void close(const QString &reason);
    QDBusMessage sessionCall(const QString &method) const;

    QDBusConnection m_connection;
    State m_state{false, QStringLiteral("the remote-desktop session is not open yet")};
    QString m_sessionPath;
    bool m_opened = false;
    QStringList m_mimeTypes;
    bool m_owns = false;
    // SetSelection sent and Mutter not yet confirmed it: an owner change
    // that arrives meanwhile is an older one, overtaken by ours.
    bool m_awaitingOwnership = false;
    ClipboardSnapshot m_contents;
    // Counts setSelection() calls; a paste keystroke acknowledged for an
    // older selection says nothing about the current one.
    quint64 m_selectionGeneration = 0;
    bool m_pasteAcknowledged = false;
    // The last chord's modifiers, still down; and which hold that is.
    QList<ChordKey> m_heldModifiers;
    std::shared_ptr<const wayland::WaylandKeymap> m_keymap;
    quint64 m_holdGeneration = 0;
};

} // namespace tolka::mutter
