// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The clipboard and the paste keystroke of a Wayland session whose
// compositor may lack what Tolka's Wayland backend needs (GNOME's Mutter
// offers neither data-control nor a virtual keyboard; KWin no virtual
// keyboard): each forwards to the Wayland backend while the compositor
// offers it, and to the other backend (X11 through XWayland, which reaches
// X11 windows) otherwise. The choice is made once per insertion, at its
// first call (isTrusted() for the keystroke, snapshot() for the clipboard),
// so one insertion never mixes the two.

#include "insertion/Clipboard.h"
#include "insertion/PasteKeystroke.h"

#include <functional>
#include <memory>

namespace tolka::wayland {

class WaylandSession;

// The compositor has accepted the virtual keyboard and offers data-control.
bool waylandBackendUsable(WaylandSession &session);

class ChosenClipboard final : public Clipboard {
public:
    ChosenClipboard(std::function<bool()> useWayland, std::shared_ptr<Clipboard> wayland,
                    std::shared_ptr<Clipboard> other, QObject *parent = nullptr);

    QCoro::Task<ClipboardSnapshot> snapshot() override;
    void offerText(const QString &text) override { m_current->offerText(text); }
    void restore(const ClipboardSnapshot &snapshot) override { m_current->restore(snapshot); }
    bool ownsContents() override { return m_current->ownsContents(); }
    QCoro::Task<bool> holdsExactly(QString text) override { return m_current->holdsExactly(std::move(text)); }

private:
    std::function<bool()> m_useWayland;
    std::shared_ptr<Clipboard> m_wayland;
    std::shared_ptr<Clipboard> m_other;
    Clipboard *m_current;
};

class ChosenPasteKeystroke final : public PasteKeystroke {
public:
    ChosenPasteKeystroke(std::function<bool()> useWayland, std::shared_ptr<PasteKeystroke> wayland,
                         std::shared_ptr<PasteKeystroke> other, QObject *parent = nullptr);

    bool isTrusted() override;
    bool modifiersHeld() override { return m_current->modifiersHeld(); }
    QStringList focusedApplication() override { return m_current->focusedApplication(); }
    QCoro::Task<QStringList> findFocusedApplication() override { return m_current->findFocusedApplication(); }
    QCoro::Task<FocusedWindow> findFocusedWindow() override { return m_current->findFocusedWindow(); }
    void postPaste(tolka::PasteChord chord) override { m_current->postPaste(chord); }

private:
    std::function<bool()> m_useWayland;
    std::shared_ptr<PasteKeystroke> m_wayland;
    std::shared_ptr<PasteKeystroke> m_other;
    PasteKeystroke *m_current;
};

} // namespace tolka::wayland
