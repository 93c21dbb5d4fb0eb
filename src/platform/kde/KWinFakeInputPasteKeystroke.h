#pragma once

// The paste keystroke on KDE Plasma: Ctrl+V through KWin's fake input.
// The protocol tells a client nothing about the physical keyboard, so no
// held modifier is reported; KWin's portal reports the hotkey's release
// only once the key is up.

#include "insertion/PasteKeystroke.h"

namespace tolka::kde {

class KWinFakeInput;

// The fake input must outlive the keystroke.
class KWinFakeInputPasteKeystroke final : public PasteKeystroke {
    Q_OBJECT

public:
    explicit KWinFakeInputPasteKeystroke(KWinFakeInput &fakeInput, QObject *parent = nullptr);
    ~KWinFakeInputPasteKeystroke() override;

    bool isTrusted() override;
    bool modifiersHeld() override { return false; }
    // The compositor names no focused application here, so the paste
    // method is always the default.
    QStringList focusedApplication() override { return {}; }
    void postPaste(PasteChord chord) override;

private:
    KWinFakeInput &m_fakeInput;
};

} // namespace tolka::kde
