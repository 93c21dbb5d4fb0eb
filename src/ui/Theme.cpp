// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/Theme.h"

#include "ui/IconFont.h"

#include <QGuiApplication>
#include <QPalette>

namespace tolka {

// Supplies the palette colours and the icon font family, reading the application palette at each
// call.
QString Theme::iconFamily() const
{
    return iconFontFamily();
}

QColor Theme::background() const
{
    // The Active group keeps the colour the same when the window loses focus.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
}

QColor Theme::primary() const
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

QColor Theme::secondary() const
{
    return faded(primary(), 0.6);
}

QColor Theme::tertiary() const
{
    return faded(primary(), 0.35);
}

QColor Theme::faded(const QColor &color, qreal opacity) const
{
    QColor result = color;
    // Scales the alpha already there: 0.5 faded by 0.6 gives 0.3.
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

} // namespace tolka
