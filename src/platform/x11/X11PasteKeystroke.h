#pragma once

// The paste keystroke through XTest: Ctrl+V, or Ctrl+Shift+V when the
// focused window belongs to a terminal emulator, which keep Ctrl+V for the
// program running in them. The V key is looked up from the keysym in the
// current keymap, so layouts that move it (Dvorak, AZERTY) still paste.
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

// Whether a window of this WM_CLASS (instance or class name) is a terminal
// emulator that pastes with Ctrl+Shift+V.
bool isTerminalWindowClass(const QString &instanceName, const QString &className);

class X11PasteKeystroke final : public PasteKeystroke {
public:
    // syntheticKeys, when given, marks the posted keys as Tolka's own for
    // the hotkey's key source.
    explicit X11PasteKeystroke(std::shared_ptr<X11SyntheticKeys> syntheticKeys = {}, QObject *parent = nullptr);
    ~X11PasteKeystroke() override;

    bool isTrusted() override;
    bool modifiersHeld() override;
    void postCommandV() override;

private:
    Display *display();
    bool focusedWindowIsTerminal();
    void watchModifiers();
    void readEvents(bool announce);

    X11DisplayHandle m_display;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_xkbEventType = -1;
    std::shared_ptr<X11SyntheticKeys> m_syntheticKeys;
};

} // namespace tolka
