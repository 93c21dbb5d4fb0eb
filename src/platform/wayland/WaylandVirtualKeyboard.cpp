// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/WaylandVirtualKeyboard.h"

#include "platform/wayland/WaylandLog.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandPipes.h"

#include <QPointer>

#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tolka::wayland {

namespace {

// Makes a virtual keyboard on the compositor's seat and types paste chords with it. Once the
// globals are known, setUp() creates the keyboard, uploads a keymap through a sealed memory file
// and starts confirm(), which moves the state from Pending to Ready after a successful round trip.
// Key and modifier requests are refused in any state but Ready. The modifier masks come from the
// same keymap that is uploaded, so the masks sent match what the compositor was given. The
// deleters here free libxkbcommon's objects and its malloc'ed keymap text on every return path.
struct XkbContextDeleter {
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};
struct XkbKeymapDeleter {
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
struct FreeDeleter {
    void operator()(char *text) const { std::free(text); }
};

} // namespace

WaylandVirtualKeyboard::WaylandVirtualKeyboard(WaylandConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    connect(&m_connection, &WaylandConnection::disconnected, this, [this] {
        // A refusal arrives as a protocol error that ends the connection, so both cases come
        // through this one signal; the manager's interface name in the error text tells them
        // apart.
        setState(m_connection.errorText().contains(QLatin1String("zwp_virtual_keyboard_manager_v1"))
                     ? State::Refused
                     : State::Disconnected);
    });
    if (m_connection.hasGlobals())
        setUp();
    else
        connect(&m_connection, &WaylandConnection::globalsReady, this, &WaylandVirtualKeyboard::setUp,
                Qt::SingleShotConnection);
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard()
{
    // A keyboard that goes away with keys down would leave them down in
    // the compositor; destroying it releases them there.
    m_keyboard.reset();
    m_manager.reset();
    // The members would be destroyed only after this body, too late for the flush, hence the
    // explicit resets before it.
    m_connection.flush();
}

QString WaylandVirtualKeyboard::reason() const
{
    switch (m_state) {
    case State::Ready:
        return {};
    case State::Pending:
        return QStringLiteral("the compositor has not answered yet");
    case State::Refused:
        return QStringLiteral("the compositor refused to make a virtual keyboard for Tolka");
    case State::NotOffered:
        return QStringLiteral("the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    case State::NoKeymap:
        return QStringLiteral("no keyboard map could be made: %1").arg(m_keymapError);
    case State::Disconnected:
        return QStringLiteral("the connection to the compositor was lost");
    }
    return {};
}

void WaylandVirtualKeyboard::setUp()
{
    m_manager.reset(m_connection.bind<zwp_virtual_keyboard_manager_v1>(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!m_manager || !m_connection.seat()) {
        setState(State::NotOffered);
        return;
    }
    m_keyboard.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager.get(), m_connection.seat()));
    // The keymap has to be sent before any key: the protocol makes a key request without one an
    // error. On failure the keyboard is given up, and m_keymapError is already filled when
    // setState() tells listeners, who may call reason().
    if (!uploadKeymap(&m_keymapError)) {
        qCWarning(waylandLog) << "Virtual keyboard has no keymap:" << m_keymapError;
        m_keyboard.reset();
        m_connection.flush();
        setState(State::NoKeymap);
        return;
    }
    m_connection.flush();
    confirm();
}

QCoro::Task<> WaylandVirtualKeyboard::confirm()
{
    // This object may be destroyed while the coroutine is suspended, so self is tested after each
    // wait before a member is touched. A disconnect or refusal meanwhile changes m_state, and
    // Ready must not overwrite it.
    QPointer<WaylandVirtualKeyboard> self(this);
    // A compositor that answers late is still answering: the state stays
    // Pending meanwhile, and the wait is renewed while the connection lives.
    while (self && self->m_state == State::Pending && self->m_connection.isAlive()) {
        if (co_await self->m_connection.roundTrip(std::chrono::seconds(5))) {
            if (self && self->m_state == State::Pending)
                self->setState(State::Ready);
            co_return;
        }
    }
}

bool WaylandVirtualKeyboard::uploadKeymap(QString *error)
{
    std::unique_ptr<xkb_context, XkbContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) {
        *error = QStringLiteral("libxkbcommon could not start");
        return false;
    }
    // Fixed names, not the environment's XKB_DEFAULT_*: the codes we send
    // must mean the keys we think they do.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        *error = QStringLiteral("the xkb data (Debian package xkb-data) has no evdev/us keymap");
        return false;
    }
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_mod_index_t alt = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_ALT);
    if (control == XKB_MOD_INVALID || shift == XKB_MOD_INVALID || alt == XKB_MOD_INVALID) {
        *error = QStringLiteral("the keymap has no Control, Shift or Alt modifier");
        return false;
    }
    // The modifiers request takes bit masks, while xkb gives bit positions: an index of 2 becomes
    // the mask 4.
    m_controlMask = 1u << control;
    m_shiftMask = 1u << shift;
    m_altMask = 1u << alt;

    std::unique_ptr<char, FreeDeleter> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
    if (!text) {
        *error = QStringLiteral("the keymap could not be written out");
        return false;
    }
    // The compositor maps the keymap from a file descriptor, terminating
    // NUL included.
    const size_t size = std::strlen(text.get()) + 1;
    // Without MFD_ALLOW_SEALING the kernel would reject the seals added further down.
    UniqueFd fd(memfd_create("tolka-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.isValid()) {
        *error = QStringLiteral("memfd_create failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    size_t written = 0;
    // A write may take only part of the text: if 4096 of 60000 bytes go through, the next call
    // starts at offset 4096 with 55904 left. An interrupted call is repeated from the same offset.
    while (written < size) {
        const ssize_t n = ::write(fd.get(), text.get() + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error =
                QStringLiteral("the keymap could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        written += size_t(n);
    }
    // Sealed, so the compositor may map it without fearing it shrinks.
    fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // libwayland sends a duplicate; ours closes when fd goes out of scope.
    zwp_virtual_keyboard_v1_keymap(m_keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(), uint32_t(size));
    return true;
}

void WaylandVirtualKeyboard::setState(State state)
{
    if (m_state == state)
        return;
    // Set before the signal, so that a slot calling isReady() or reason() sees the new state.
    m_state = state;
    Q_EMIT stateChanged(state);
}

// Milliseconds of the monotonic clock, cut to the protocol's 32 bits: 5 s and 250000000 ns give
// 5250. The value wraps to 0 after about 49.7 days, so only differences between timestamps mean
// anything.
uint32_t WaylandVirtualKeyboard::timestamp() const
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

bool WaylandVirtualKeyboard::sendKey(uint32_t evdevCode, bool pressed)
{
    if (!isReady())
        return false;
    zwp_virtual_keyboard_v1_key(m_keyboard.get(), timestamp(), evdevCode,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    m_connection.flush();
    return true;
}

bool WaylandVirtualKeyboard::sendModifiers(uint32_t depressed)
{
    if (!isReady())
        return false;
    // The mask is the whole set of held modifiers, not a change to it, so callers keep the running
    // total; latched and locked modifiers and the layout group are sent as 0.
    zwp_virtual_keyboard_v1_modifiers(m_keyboard.get(), depressed, 0, 0, 0);
    m_connection.flush();
    return true;
}

// Types one chord as nested presses. With Control's mask 4 and Shift's 1, ControlShiftV sends
// Control down and mask 4, Shift down and mask 5, V down and up, Shift up and mask 4, then Control
// up and mask 0, so no modifier stays held.
bool WaylandVirtualKeyboard::postPaste(PasteChord chord)
{
    if (!isReady())
        return false;
    struct Modifier {
        uint32_t key;
        uint32_t mask;
    };
    std::vector<Modifier> modifiers{{KEY_LEFTCTRL, m_controlMask}};
    uint32_t key = KEY_V;
    switch (chord) {
    case PasteChord::ControlV:
        break;
    case PasteChord::ControlShiftV:
        modifiers.push_back({KEY_LEFTSHIFT, m_shiftMask});
        break;
    case PasteChord::ShiftInsert:
        // Assigned rather than appended, because this chord must not carry the Control that the
        // list starts with.
        modifiers = {{KEY_LEFTSHIFT, m_shiftMask}};
        key = KEY_INSERT;
        break;
    case PasteChord::ControlAltV:
        modifiers.push_back({KEY_LEFTALT, m_altMask});
        break;
    }
    uint32_t depressed = 0;
    for (const Modifier &modifier : modifiers) {
        sendKey(modifier.key, true);
        depressed |= modifier.mask;
        sendModifiers(depressed);
    }
    sendKey(key, true);
    sendKey(key, false);
    // Released in reverse order, each bit cleared only after its key is up.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        sendKey(it->key, false);
        depressed &= ~it->mask;
        sendModifiers(depressed);
    }
    return true;
}

} // namespace tolka::wayland
