// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The paste keystroke through XTest, in the chord the insertion chose for the
// focused application. The focused application is the window manager's
// active window (_NET_ACTIVE_WINDOW), or without a window manager that says
// so, the toplevel holding the input focus; it is named by its WM_CLASS, and
// its process is the _NET_WM_PID of it or of its nearest ancestor that has
// one.
// Keys are looked up from their keysyms in the current keymap, so layouts
// that move V (Dvorak, AZERTY) still paste.
// Modifier keys still held when the keystroke is posted are released first,
// so the target sees only the paste shortcut's own modifiers. Their release
// by the user is announced from XKB state notifications read on the event
// loop.

#include "platform/x11/X11Display.h"
#include "insertion/PasteKeystroke.h"
#include "platform/x11/X11SyntheticKeys.h"

#include <QString>

#include <memory>

class QSocketNotifier;

namespace tolka {

// The focused window's names and process, as the keystroke finds them, over
// the given connection.
FocusedWindow x11FocusedWindow(Display *display);

class X11PasteKeystroke final : public PasteKeystroke {
public:
    // syntheticKeys, when given, marks the posted keys as Tolka's own for
    // the hotkey's key source.
    explicit X11PasteKeystroke(std::shared_ptr<X11SyntheticKeys> syntheticKeys = {}, QObject *parent = nullptr);
    ~X11PasteKeystroke() override;

    bool isTrusted() override;
    bool modifiersHeld() override;
    QStringList focusedApplication() override;
    QCoro::Task<FocusedWindow> findFocusedWindow() override;
    void postPaste(PasteChord chord) override;

private:
    Display *display();
    void watchModifiers();
    void readEvents(bool announce);

    X11DisplayHandle m_display;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_xkbEventType = -1;
    std::shared_ptr<X11SyntheticKeys> m_syntheticKeys;
};

} // namespace tolka
