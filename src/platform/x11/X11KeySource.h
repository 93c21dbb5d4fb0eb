// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The hotkey's key source on X11: XInput 2 raw key events, selected on the
// root window for every master keyboard. Raw events reach us whatever window
// has focus and while another client holds a grab, need no privilege, and
// leave the key to whoever it was going to; nothing is grabbed. The X
// connection is Tolka's own, watched on the main thread by a socket notifier.
//
// The hotkey is named by an X keysym name ("Control_R", "F13", ...), or "fn"
// for XF86Fn, and found through the current keymap, again after every
// keymap change. The source mirrors which keys each input device holds
// down, as the server does, and reports an edge when the hotkey goes from
// held by no device to held by one, and back. The keys Tolka posts itself
// (see X11SyntheticKeys) change that mirror but never make an edge.

#include "hotkey/KeySource.h"

#include <QList>
#include <QString>

#include <memory>

typedef struct _XDisplay Display;

namespace tolka {

// The keycodes that send the hotkey in the display's current keymap; empty
// when none does or the name is no keysym.
QList<int> x11HotkeyKeycodes(Display *display, const QString &hotkeyName);

class X11SyntheticKeys;

class X11KeySource final : public KeySource {
public:
    // settingsFile, when given, is named in the message about a hotkey that
    // no key sends. syntheticKeys, when given, tells Tolka's own paste keys.
    explicit X11KeySource(QString hotkeyName, QString settingsFile = {},
                          std::shared_ptr<X11SyntheticKeys> syntheticKeys = {});
    ~X11KeySource() override;
    X11KeySource(const X11KeySource &) = delete;
    X11KeySource &operator=(const X11KeySource &) = delete;

    QString name() const override { return QStringLiteral("x11"); }
    StartResult start(EdgeHandler handler) override;

    // Watches another key from now on, as after a keymap change. A hotkey
    // held at the change ends with a release; the new key, if it is held
    // (the key just chosen with it), counts only from its next press.
    void setHotkeyName(const QString &hotkeyName);

    // The keycodes that currently send the hotkey; empty when none does or
    // before start.
    QList<int> hotkeyKeycodes() const;
    // The XTest slave devices the source knows of; empty before start.
    QList<int> xtestDevices() const;

    // What the user is told at start-up when the hotkey cannot work.
    static QString unusableHotkeyMessage(const QString &hotkeyName, const QString &settingsFile);

private:
    struct Connection;
    std::shared_ptr<X11SyntheticKeys> m_syntheticKeys;
    std::unique_ptr<Connection> m_connection;
    QString m_hotkeyName;
    QString m_settingsFile;
};

} // namespace tolka
