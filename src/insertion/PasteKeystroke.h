// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The paste keystroke the insertion presses in the focused window. A
// main-thread object, like the clipboard.

#include "insertion/PasteMethod.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

namespace tolka {

// The focused window as far as the desktop tells it.
struct FocusedWindow {
    // The names its application goes by, as focusedApplication() has them.
    QStringList names;
    // The process that owns it (_NET_WM_PID on X11, the window management
    // protocol's pid on KDE); 0 when the desktop does not say.
    qint64 pid = 0;
};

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
    // The same names, for a backend that has to ask another process for
    // them and so answers later, within a bound of its own. The insertion
    // awaits this one. By default focusedApplication()'s answer.
    virtual QCoro::Task<QStringList> findFocusedApplication() { co_return focusedApplication(); }
    // The names and the owning process, which the insertion awaits. By
    // default findFocusedApplication()'s names and no process.
    virtual QCoro::Task<FocusedWindow> findFocusedWindow()
    {
        // In statements of their own: GCC 12 mishandles temporaries inside
        // a co_await expression.
        FocusedWindow window;
        window.names = co_await findFocusedApplication();
        co_return window;
    }
    // Presses and releases the paste shortcut in the focused window.
    virtual void postPaste(PasteChord chord) = 0;

Q_SIGNALS:
    // The last held modifier key has been let go.
    void modifiersReleased();
};

} // namespace tolka
