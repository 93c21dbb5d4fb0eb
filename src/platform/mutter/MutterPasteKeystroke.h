// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The paste keystroke through a Mutter remote-desktop session: the chord in
// the focused window, as MutterRemoteDesktop presses it. Mutter's interface tells a session nothing
// about the physical keyboard, so no held modifier is ever reported; the
// hotkey on GNOME is a custom shortcut that has fired and ended before the
// dictation is pasted. Nor does Mutter name the focused window to a client:
// the accessibility bus does, when the lookup is given.

#include "insertion/PasteKeystroke.h"

#include <memory>

namespace tolka::atspi {
class AtspiFocusedApplication;
}

namespace tolka::mutter {

class MutterRemoteDesktop;

class MutterPasteKeystroke final : public PasteKeystroke {
    Q_OBJECT

public:
    // Without a lookup every paste is Ctrl+V.
    explicit MutterPasteKeystroke(std::shared_ptr<MutterRemoteDesktop> desktop,
                                  std::shared_ptr<atspi::AtspiFocusedApplication> focus = nullptr,
                                  QObject *parent = nullptr);
    ~MutterPasteKeystroke() override;

    bool isTrusted() override;
    bool modifiersHeld() override { return false; }
    // Only the accessibility bus knows, and it answers later.
    QStringList focusedApplication() override { return {}; }
    QCoro::Task<QStringList> findFocusedApplication() override;
    void postPaste(PasteChord chord) override;

private:
    std::shared_ptr<MutterRemoteDesktop> m_desktop;
    std::shared_ptr<atspi::AtspiFocusedApplication> m_focus;
};

} // namespace tolka::mutter
