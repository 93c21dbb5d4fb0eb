// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The paste keystroke on Wayland, through Tolka's warm virtual keyboard. The
// focused toplevel's app_id names the application for the paste-method
// table (a terminal gets Ctrl+Shift+V).
//
// Held modifiers: a Wayland client without the keyboard focus cannot read
// which keys the user holds; the compositor tells only the focused client.
// Our chord comes from a keyboard of its own, and the compositor sends the
// focused client the modifier state of the keyboard that sent the last key,
// so keys held on the user's keyboard do not mix into it. What can still be
// down is the hotkey itself (a modifier such as Right Ctrl bound in the
// compositor): the compositor's release binding tells when it comes up,
// and setHotkeyHeld() is fed from those edges. While it is held,
// modifiersHeld() is true, and its release is announced.

#include "insertion/PasteKeystroke.h"

#include <QString>

#include <memory>

namespace tolka::wayland {

class WaylandSession;

class WaylandPasteKeystroke final : public PasteKeystroke {
public:
    explicit WaylandPasteKeystroke(std::shared_ptr<WaylandSession> session, QObject *parent = nullptr);

    bool isTrusted() override;
    bool modifiersHeld() override;
    QStringList focusedApplication() override;
    void postPaste(tolka::PasteChord chord) override;

    // The hotkey's edges as the compositor's bindings report them.
    void setHotkeyHeld(bool held);

private:
    std::shared_ptr<WaylandSession> m_session;
    bool m_hotkeyHeld = false;
};

} // namespace tolka::wayland
