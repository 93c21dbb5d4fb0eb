// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The paste keystroke on KDE Plasma: the chord through KWin's fake input.
// The protocol tells a client nothing about the physical keyboard, so no
// held modifier is reported; KWin's portal reports the hotkey's release
// only once the key is up. The focused application is the active window's
// app id and process from Plasma's window management, where KWin grants it,
// so that terminals get their paste.

#include "insertion/PasteKeystroke.h"

namespace tolka::kde {

class KWinFakeInput;
class PlasmaWindowTracker;

// The fake input and the window tracker must outlive the keystroke.
class KWinFakeInputPasteKeystroke final : public PasteKeystroke {
    Q_OBJECT

public:
    // Without a tracker no application is named, so the chord is Ctrl+V.
    explicit KWinFakeInputPasteKeystroke(KWinFakeInput &fakeInput, const PlasmaWindowTracker *windows = nullptr,
                                         QObject *parent = nullptr);
    ~KWinFakeInputPasteKeystroke() override;

    bool isTrusted() override;
    bool modifiersHeld() override { return false; }
    QStringList focusedApplication() override;
    QCoro::Task<FocusedWindow> findFocusedWindow() override;
    void postPaste(PasteChord chord) override;

private:
    KWinFakeInput &m_fakeInput;
    const PlasmaWindowTracker *m_windows;
};

} // namespace tolka::kde
