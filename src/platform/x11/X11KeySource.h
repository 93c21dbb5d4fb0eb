#pragma once

// The hotkey's key source on X11: XInput 2 raw key events, selected on the
// root window for every master keyboard. Raw events reach us whatever window
// has focus and while another client holds a grab, need no privilege, and
// leave the key to whoever it was going to; nothing is grabbed. The X
// connection is Tolka's own, watched on the main thread by a socket notifier.
//
// The hotkey is named by an X keysym name ("Control_R", "F13", ...), or "fn"
// for XF86Fn, and found through the current keymap, again after every
// keymap change. An event is delivered when a modifier key or the hotkey goes
// down or up; its mask carries the modifier state and functionKeyFlag while
// the hotkey is down.

#include "hotkey/ModifierEventSource.h"

#include <QList>
#include <QString>

#include <memory>

typedef struct _XDisplay Display;

namespace tolka {

// The keycodes that send the hotkey in the display's current keymap; empty
// when none does or the name is no keysym.
QList<int> x11HotkeyKeycodes(Display *display, const QString &hotkeyName);

class X11KeySource final : public ModifierEventSource {
public:
    // settingsFile, when given, is named in the message about a hotkey that
    // no key sends.
    explicit X11KeySource(QString hotkeyName, QString settingsFile = {});
    ~X11KeySource() override;
    X11KeySource(const X11KeySource &) = delete;
    X11KeySource &operator=(const X11KeySource &) = delete;

    Monitors install(Handler handler) override;

    // The keycodes that currently send the hotkey; empty when none does or
    // before install.
    QList<int> hotkeyKeycodes() const;

    // What the user is told at start-up when the hotkey cannot work.
    static QString unusableHotkeyMessage(const QString &hotkeyName, const QString &settingsFile);

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    QString m_hotkeyName;
    QString m_settingsFile;
};

} // namespace tolka
