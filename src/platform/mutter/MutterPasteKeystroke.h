#pragma once

// The paste keystroke through a Mutter remote-desktop session: Ctrl+V as
// keysyms in the focused window. Mutter's interface tells a session nothing
// about the physical keyboard, so no held modifier is ever reported; the
// hotkey on GNOME is a custom shortcut that has fired and ended before the
// dictation is pasted.

#include "insertion/PasteKeystroke.h"

#include <memory>

namespace tolka::mutter {

class MutterRemoteDesktop;

class MutterPasteKeystroke final : public PasteKeystroke {
    Q_OBJECT

public:
    explicit MutterPasteKeystroke(std::shared_ptr<MutterRemoteDesktop> desktop, QObject *parent = nullptr);
    ~MutterPasteKeystroke() override;

    bool isTrusted() override;
    bool modifiersHeld() override { return false; }
    // The compositor names no focused application here, so the paste
    // method is always the default.
    QStringList focusedApplication() override { return {}; }
    void postPaste(PasteChord chord) override;

private:
    std::shared_ptr<MutterRemoteDesktop> m_desktop;
};

} // namespace tolka::mutter
