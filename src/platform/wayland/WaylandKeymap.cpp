// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/WaylandKeymap.h"

#include "platform/wayland/WaylandLog.h"
#include "platform/wayland/WaylandConnection.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace tolka::wayland {

namespace {

// xkb keycodes are evdev codes plus 8, for X11's sake.
constexpr uint32_t xkbKeycodeOffset = 8;

// Walks the keycodes in ascending order, and every shift level of each, looking for keysym in one
// layout group. Without unshifted the walk ends at the first key that has it on any level. With
// unshifted it goes on until some key has it at level 0, so a keysym found only on shifted levels
// costs a walk over the whole keymap and returns true with unshifted still empty.
bool groupHas(xkb_keymap *keymap, xkb_layout_index_t group, uint32_t keysym, std::optional<xkb_keycode_t> *unshifted)
{
    bool found = false;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, group);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t *syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, group, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] != keysym)
                    continue;
                if (level == 0 && unshifted && !*unshifted)
                    *unshifted = key;
                found = true;
            }
        }
        if (found && (!unshifted || *unshifted))
            return true;
    }
    return found;
}

void ignoreEnter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *)
{ }
void ignoreLeave(void *, wl_keyboard *, uint32_t, wl_surface *)
{ }
void ignoreKey(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t)
{ }
void ignoreModifiers(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{ }
void ignoreRepeatInfo(void *, wl_keyboard *, int32_t, int32_t)
{ }
void ignoreName(void *, wl_seat *, const char *)
{ }

} // namespace

KeyInKeymap findKey(xkb_keymap *keymap, uint32_t keysym)
{
    KeyInKeymap found;
    if (!keymap)
        return found;
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap);
    // A keymap without groups must answer false here, because the loop below only ever turns the
    // flag off.
    found.inEveryGroup = groups > 0;
    for (xkb_layout_index_t group = 0; group < groups; ++group) {
        std::optional<xkb_keycode_t> unshifted;
        // Once a code is known, later groups get a null pointer: they only have to say whether
        // they have the keysym, and can stop at any level.
        const bool has = groupHas(keymap, group, keysym, found.evdevCode ? nullptr : &unshifted);
        found.inEveryGroup = found.inEveryGroup && has;
        // The first group with an unshifted key decides. For example, xkb keycode 55 is stored as
        // evdev code 47.
        if (unshifted && !found.evdevCode)
            found.evdevCode = *unshifted - xkbKeycodeOffset;
    }
    return found;
}

WaylandKeymap::WaylandKeymap(WaylandConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref)
{
    if (m_connection.hasGlobals())
        attach();
    else
        connect(&m_connection, &WaylandConnection::globalsReady, this, &WaylandKeymap::attach);
}

WaylandKeymap::~WaylandKeymap() = default;

void WaylandKeymap::attach()
{
    // The seat is bound at most once, however often globalsReady arrives. Without an xkb context
    // no keymap could be compiled, so nothing is bound and keymap() stays null.
    if (m_seat || !m_context)
        return;
    m_seat.reset(m_connection.bind<wl_seat>(&wl_seat_interface, 5));
    if (!m_seat)
        return;
    // Static because libwayland keeps the pointer to the listener instead of copying the struct.
    static const wl_seat_listener listener{&WaylandKeymap::handleCapabilities, ignoreName};
    wl_seat_add_listener(m_seat.get(), &listener, this);
    m_connection.flush();
}

void WaylandKeymap::handleCapabilities(void *data, wl_seat *seat, uint32_t capabilities)
{
    auto *self = static_cast<WaylandKeymap *>(data);
    const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    // Capabilities can be announced repeatedly, so a keyboard already held is kept and not asked
    // for again.
    if (hasKeyboard && !self->m_keyboard) {
        static const wl_keyboard_listener listener{
            &WaylandKeymap::handleKeymap, ignoreEnter, ignoreLeave, ignoreKey, ignoreModifiers, ignoreRepeatInfo,
        };
        self->m_keyboard.reset(wl_seat_get_keyboard(seat));
        wl_keyboard_add_listener(self->m_keyboard.get(), &listener, self);
        self->m_connection.flush();
    } else if (!hasKeyboard && self->m_keyboard) {
        // The last keyboard went; the keymap stays what it was.
        self->m_keyboard.reset();
        self->m_connection.flush();
    }
}

// The descriptor belongs to the client from here on and is closed on every path. An unknown
// format, a failed mapping or a failed compilation all leave compiled null, which replaces the
// earlier keymap and still emits changed(), so slots must expect keymap() to be null.
void WaylandKeymap::handleKeymap(void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size)
{
    auto *self = static_cast<WaylandKeymap *>(data);
    UniqueXkbKeymap compiled;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void *text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            // The compositor's string ends with its NUL within size.
            compiled.reset(xkb_keymap_new_from_buffer(self->m_context.get(), static_cast<const char *>(text),
                                                      ::strnlen(static_cast<const char *>(text), size),
                                                      XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
            ::munmap(text, size);
        }
    }
    ::close(fd);
    if (!compiled)
        qCWarning(waylandLog, "the compositor's keymap could not be read; the paste keys go as keysyms");
    else
        qCDebug(waylandLog, "the compositor's keymap has %u layout groups", xkb_keymap_num_layouts(compiled.get()));
    // Stored before the signal, so slots already see the new keymap. The previous one loses this
    // object's reference here, so a pointer taken from keymap() earlier must not be used across
    // this event.
    self->m_keymap = std::move(compiled);
    Q_EMIT self->changed();
}

} // namespace tolka::wayland
