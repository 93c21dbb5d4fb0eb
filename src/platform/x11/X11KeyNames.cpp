// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11KeyNames.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tolka::x11 {

namespace {

constexpr char functionKeyName[] = "XF86Fn";

Display *applicationDisplay()
{
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->display();
    return nullptr;
}

} // namespace

QString hotkeyNameForKeysym(quint32 keysym)
{
    const char *name = keysym ? XKeysymToString(KeySym(keysym)) : nullptr;
    if (!name)
        return {};
    // The settings have always called this key "fn".
    if (qstrcmp(name, functionKeyName) == 0)
        return QStringLiteral("fn");
    return QString::fromLatin1(name);
}

QString hotkeyNameForKey(const QKeyEvent &event)
{
    Display *display = applicationDisplay();
    const quint32 keycode = event.nativeScanCode();
    // X keycodes are one byte.
    if (display && keycode > 0 && keycode < 256) {
        const KeySym keysym = XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0);
        if (keysym != NoSymbol)
            return hotkeyNameForKeysym(quint32(keysym));
    }
    return hotkeyNameForKeysym(event.nativeVirtualKey());
}

HotkeyUsability hotkeyUsability(const QString &hotkeyName)
{
    HotkeyUsability usability{HotkeyUsability::State::Works, hotkeyName};
    const QString name = hotkeyName.trimmed();
    const KeySym keysym = name.compare(QLatin1String("fn"), Qt::CaseInsensitive) == 0
        ? XStringToKeysym(functionKeyName)
        : (name.isEmpty() ? NoSymbol : XStringToKeysym(name.toLatin1().constData()));
    if (keysym == NoSymbol) {
        usability.state = HotkeyUsability::State::NotAKeyName;
        return usability;
    }
    Display *display = applicationDisplay();
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Only whether the extension is there: asking its version on Qt's
    // connection would fix that connection's version for Qt too, and a
    // server refuses a version lower than one asked before.
    if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        usability.state = HotkeyUsability::State::CannotWatchKeys;
        return usability;
    }
    // Any key at any level of the keymap; X keycodes above 255 never reach
    // a client, so a key the kernel knows may still send nothing here.
    if (XKeysymToKeycode(display, keysym) == 0)
        usability.state = HotkeyUsability::State::NoKeySendsIt;
    return usability;
}

} // namespace tolka::x11
