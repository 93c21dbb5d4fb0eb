// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The compositor's current keymap, as it sends it to every client that asks
// for the seat's keyboard (wl_keyboard.keymap), whether that client has the
// focus or not, and again whenever the user's layouts change. Compiled with
// xkbcommon. The keyboard is asked for only while the seat says it has one:
// Mutter 43 answers a seat without keyboards (headless, before a virtual
// one) with a keymap it does not have, and drops the whole connection. The active layout group is not known: a compositor tells only
// the focused client (wl_keyboard.modifiers), and Tolka's own windows never
// hold the focus while it pastes.
//
// findKey() is the lookup on a compiled keymap, apart from any compositor,
// so the tests run it on layouts built from names.

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandProxy.h"

#include <QObject>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace tolka::wayland {
// Release, which tells the compositor, exists from version 3 on.
inline void releaseKeyboard(wl_keyboard *keyboard)
{
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
}
} // namespace tolka::wayland

TOLKA_WAYLAND_PROXY(wl_keyboard, tolka::wayland::releaseKeyboard)

namespace tolka::wayland {

// Where a keysym is in a keymap. inEveryGroup: each layout group has it on
// some key, so a compositor that looks keysyms up in the active group finds
// it whichever that is. evdevCode: the key (evdev code, xkb keycode - 8)
// that gives it at the first shift level of the first group having it
// there, in key order; none when no group has it unshifted.
struct KeyInKeymap {
    bool inEveryGroup = false;
    std::optional<uint32_t> evdevCode;
};

KeyInKeymap findKey(xkb_keymap *keymap, uint32_t keysym);

struct XkbKeymapDeleter {
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
using UniqueXkbKeymap = std::unique_ptr<xkb_keymap, XkbKeymapDeleter>;

class WaylandKeymap : public QObject {
    Q_OBJECT

public:
    // Binds the connection's seat once its globals are in, and asks for its
    // keyboard while it has one; the keymap arrives later, from the event
    // loop.
    explicit WaylandKeymap(WaylandConnection &connection, QObject *parent = nullptr);
    ~WaylandKeymap() override;

    // The last keymap the compositor sent; null before the first, or when
    // it could not be compiled.
    xkb_keymap *keymap() const { return m_keymap.get(); }

Q_SIGNALS:
    void changed();

private:
    void attach();
    static void handleCapabilities(void *data, wl_seat *seat, uint32_t capabilities);
    static void handleKeymap(void *data, wl_keyboard *keyboard, uint32_t format, int32_t fd, uint32_t size);

    WaylandConnection &m_connection;
    // A seat of its own: the connection's has no listener, and one proxy
    // takes only one.
    Proxy<wl_seat> m_seat;
    Proxy<wl_keyboard> m_keyboard;
    std::unique_ptr<xkb_context, void (*)(xkb_context *)> m_context;
    UniqueXkbKeymap m_keymap;
};

} // namespace tolka::wayland
