#pragma once

// Key presses in the focused window through KWin's fake-input protocol
// (org_kde_kwin_fake_input, from plasma-wayland-protocols), KDE Plasma's
// way for a program to post input; KWin 5.27 offers no virtual keyboard to
// ordinary clients.
//
// KWin announces the global only to a client it trusts with it: one whose
// executable is the Exec of an installed desktop entry that lists
// X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input. Tolka's own entry,
// app.tolka.Tolka.desktop, does; a Tolka run from a build tree, whose path
// no entry names, is not offered it. Key codes are evdev codes, read
// through the user's own keymap by KWin, which also tracks the modifiers.

#include "platform/wayland/WaylandProxy.h"
#include "platform/kde/protocols/fake-input-client-protocol.h"

#include <QObject>
#include <QString>

#include <cstdint>

TOLKA_WAYLAND_PROXY(org_kde_kwin_fake_input, org_kde_kwin_fake_input_destroy)

namespace tolka::wayland {
class WaylandConnection;
}

namespace tolka::kde {

inline constexpr char fakeInputInterfaceName[] = "org_kde_kwin_fake_input";

// evdev key codes (linux/input-event-codes.h) the paste chords use.
namespace evdev {
inline constexpr uint32_t leftCtrl = 29;
inline constexpr uint32_t leftShift = 42;
inline constexpr uint32_t leftAlt = 56;
inline constexpr uint32_t v = 47;
inline constexpr uint32_t insert = 110;
} // namespace evdev

// The connection must outlive the object.
class KWinFakeInput final : public QObject {
    Q_OBJECT

public:
    enum class State {
        // The compositor has not listed its globals yet.
        Pending,
        Ready,
        // Not offered to this program (or not KWin at all).
        NotOffered,
        // Offered in a version before keyboard keys (KWin before 5.19).
        TooOld,
        Disconnected,
    };
    Q_ENUM(State)

    explicit KWinFakeInput(wayland::WaylandConnection &connection, QObject *parent = nullptr);
    ~KWinFakeInput() override;

    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    // Why the keys cannot be posted, with what to do; empty when ready.
    QString reason() const;

    // One key going down or up; false when not ready.
    bool sendKey(uint32_t evdevCode, bool pressed);

Q_SIGNALS:
    void stateChanged(State state);

private:
    void setUp();
    void setState(State state);

    wayland::WaylandConnection &m_connection;
    wayland::Proxy<org_kde_kwin_fake_input> m_fakeInput;
    State m_state = State::Pending;
};

} // namespace tolka::kde
