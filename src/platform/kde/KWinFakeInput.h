// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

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

#include "platform/kde/KWinRestrictedGlobal.h"
#include "platform/wayland/WaylandProxy.h"
#include "platform/kde/protocols/fake-input-client-protocol.h"

#include <cstdint>

TOLKA_WAYLAND_PROXY(org_kde_kwin_fake_input, org_kde_kwin_fake_input_destroy)

namespace tolka::kde {

inline constexpr char fakeInputInterfaceName[] = "org_kde_kwin_fake_input";

// The connection must outlive the object. Its TooOld is a version before
// keyboard keys (KWin before 5.19).
class KWinFakeInput final : public KWinRestrictedGlobal {
    Q_OBJECT

public:
    explicit KWinFakeInput(wayland::WaylandConnection &connection, QObject *parent = nullptr);
    ~KWinFakeInput() override;

    // One key going down or up, an evdev code (KEY_* of
    // linux/input-event-codes.h); false when not ready.
    bool sendKey(uint32_t evdevCode, bool pressed);

private:
    bool bind(uint32_t offered) override;
    void release() override;

    wayland::Proxy<org_kde_kwin_fake_input> m_fakeInput;
};

} // namespace tolka::kde
