// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A keyboard of our own on the compositor's seat, through
// zwp_virtual_keyboard_v1, for the paste keystroke. It is made once, at
// start, and kept: a seat has no keyboard until the first one appears, and
// keys sent while the compositor is still announcing the new keyboard to
// the focused client are lost, so a keyboard made for each paste would
// lose its first keystroke.
//
// The keyboard carries a complete xkb keymap (evdev rules, US layout) made
// with libxkbcommon. The compositor gives the focused client this keymap
// while our keys are the ones it reads, so key codes here are evdev codes
// whose meaning we fixed ourselves, whatever the user's own layout. Key
// events do not move the modifier state on this protocol: each modifier
// change is also sent as a modifiers request.

#include "core/PasteChord.h"
#include "platform/wayland/WaylandProxy.h"
#include "platform/wayland/protocols/virtual-keyboard-unstable-v1-client-protocol.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

TOLKA_WAYLAND_PROXY(zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy)
TOLKA_WAYLAND_PROXY(zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy)

namespace tolka::wayland {

class WaylandConnection;

// The connection must outlive the keyboard.
class WaylandVirtualKeyboard : public QObject {
    Q_OBJECT
public:
    enum class State {
        // Waiting for the compositor: its globals, then its acceptance of
        // the keyboard.
        Pending,
        // The compositor has accepted the keyboard and its keymap.
        Ready,
        // The compositor does not let this client make virtual keyboards
        // (its unauthorized error, which also ends the connection).
        Refused,
        // The compositor offers no virtual keyboard (or no seat).
        NotOffered,
        // The keymap could not be made.
        NoKeymap,
        // The connection to the compositor is gone.
        Disconnected,
    };
    Q_ENUM(State)

    explicit WaylandVirtualKeyboard(WaylandConnection &connection, QObject *parent = nullptr);
    ~WaylandVirtualKeyboard() override;

    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    // Why the keyboard is not ready, for diagnostics; empty when it is.
    QString reason() const;

    // Presses and releases the chord in the focused client, modifiers
    // first. False when the keyboard is not ready.
    bool postPaste(PasteChord chord);

    // The single steps, for keys held across a while (the test client
    // holding a hotkey down). Codes are evdev codes (KEY_* of
    // linux/input-event-codes.h); the modifier masks are those of our
    // keymap.
    bool sendKey(uint32_t evdevCode, bool pressed);
    bool sendModifiers(uint32_t depressed);
    uint32_t controlMask() const { return m_controlMask; }
    uint32_t shiftMask() const { return m_shiftMask; }
    uint32_t altMask() const { return m_altMask; }

Q_SIGNALS:
    void stateChanged(State state);

private:
    void setUp();
    // Waits for the compositor to handle the keyboard's creation: a refusal
    // is a protocol error, seen only after a round trip.
    QCoro::Task<> confirm();
    void setState(State state);
    bool uploadKeymap(QString *error);
    uint32_t timestamp() const;

    WaylandConnection &m_connection;
    Proxy<zwp_virtual_keyboard_manager_v1> m_manager;
    Proxy<zwp_virtual_keyboard_v1> m_keyboard;
    State m_state = State::Pending;
    QString m_keymapError;
    uint32_t m_controlMask = 0;
    uint32_t m_shiftMask = 0;
    uint32_t m_altMask = 0;
};

} // namespace tolka::wayland
