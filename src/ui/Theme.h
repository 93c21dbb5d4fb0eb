// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The colours, text styles and icon font the views share, for QML.

#include "ui/NamedColor.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolka {

// Gives QML one shared source for colours, text sizes and the icon font. It stores nothing: each
// getter works out its value from the named colours, the application palette or a fixed number. As
// a QML singleton it is made by the engine, and views read it by its type name without creating
// one. The secondary and tertiary colours are the primary one passed through faded(), which views
// can also call themselves for other opacities.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor white READ white CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor tertiary READ tertiary CONSTANT)
    // Text styles, in device-independent pixels.
    Q_PROPERTY(int captionSize READ captionSize CONSTANT)
    Q_PROPERTY(int calloutSize READ calloutSize CONSTANT)
    Q_PROPERTY(int headlineSize READ headlineSize CONSTANT)
    Q_PROPERTY(int bodySize READ bodySize CONSTANT)

public:
    using QObject::QObject;

    QString iconFamily() const;
    // The named colours come from colorFor(), which the tray popup's view model uses too, so a
    // NamedColor looks the same in both.
    QColor accent() const { return colorFor(NamedColor::Accent); }
    QColor green() const { return colorFor(NamedColor::Green); }
    QColor orange() const { return colorFor(NamedColor::Orange); }
    QColor red() const { return colorFor(NamedColor::Red); }
    QColor blue() const { return colorFor(NamedColor::Blue); }
    QColor white() const { return colorFor(NamedColor::White); }
    QColor background() const;
    QColor primary() const;
    QColor secondary() const;
    QColor tertiary() const;
    int captionSize() const { return 11; }
    int calloutSize() const { return 12; }
    int headlineSize() const { return 13; }
    // Equal to headlineSize(), so size alone does not tell a headline from body text.
    int bodySize() const { return 13; }

    // The colour at the given opacity.
    Q_INVOKABLE QColor faded(const QColor &color, qreal opacity) const;
};

} // namespace tolka
