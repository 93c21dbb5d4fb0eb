#pragma once

// The paste keystroke the insertion presses in the focused window. A
// main-thread object, like the clipboard.

#include "insertion/PasteMethod.h"

#include <QObject>
#include <QStringList>

namespace tolka {

class PasteKeystroke : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The process may post synthetic key presses to other applications.
    virtual bool isTrusted() = 0;
    // The user still holds a modifier key down.
    virtual bool modifiersHeld() = 0;
    // The names the focused application goes by, for pasteMethodFor(): the
    // WM_CLASS instance and class of the focused window on X11. Empty when
    // nothing is focused or the names cannot be read.
    virtual QStringList focusedApplication() = 0;
    // Presses and releases the paste shortcut in the focused window.
    virtual void postPaste(PasteChord chord) = 0;

Q_SIGNALS:
    // The last held modifier key has been let go.
    void modifiersReleased();
};

} // namespace tolka
