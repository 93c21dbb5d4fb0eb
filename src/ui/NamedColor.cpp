// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/NamedColor.h"

#include <QGuiApplication>
#include <QPalette>

namespace tolka {

// Turns a colour name into a QColor through one switch and keeps no state.
QColor colorFor(NamedColor color)
{
    switch (color) {
    case NamedColor::Clear:
        return Qt::transparent;
    case NamedColor::Accent:
        // Read at each call, so a new palette counts from the next call on. The Active group keeps
        // the accent the same when a window loses the focus.
        return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    case NamedColor::Green:
        return QColor(0x34, 0xc7, 0x59);
    case NamedColor::Orange:
        return QColor(0xff, 0x95, 0x00);
    case NamedColor::Red:
        return QColor(0xff, 0x3b, 0x30);
    case NamedColor::Blue:
        return QColor(0x00, 0x7a, 0xff);
    case NamedColor::White:
        return Qt::white;
    }
    return Qt::transparent;
}

} // namespace tolka
