// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/IconFont.h"

#include "ui/Symbols.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tolka {

namespace {

// Keeps the icon font's family in one static string, which loadIconFont() fills and the drawing
// functions read through iconFontFamily(). Loading has to come first, since until then the family
// is empty and the icons would be drawn in some other font. Both drawing functions paint the
// symbol's name as text, which the font's ligatures turn into one glyph, and gather a pixmap per
// pixel ratio in one QIcon.
QString &loadedFamily()
{
    static QString family;
    return family;
}

} // namespace

std::optional<QString> loadIconFont(QString *error)
{
    // Once loaded, the font is not registered with Qt again.
    if (!loadedFamily().isEmpty())
        return loadedFamily();
    const QString path = QString::fromLatin1(materialIconsFontPath);
    const int id = QFile::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
    // A missing file and one Qt cannot read as a font both give an empty list here, so they share
    // the failure path. The family then stays empty, and a later call tries again.
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        if (error)
            *error = QStringLiteral(
                         "the Material icons font is missing at %1; install the Debian package "
                         "fonts-material-design-icons-iconfont")
                         .arg(path);
        return std::nullopt;
    }
    loadedFamily() = families.first();
    return loadedFamily();
}

QString iconFontFamily()
{
    return loadedFamily();
}

QIcon symbolIcon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        // For size 22 the pixmaps are 22 and 44 pixels wide; with the ratio set, the painter works
        // in the same 22 by 22 square on both.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(iconFontFamily());
        font.setPixelSize(size);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, name);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon outlinedSymbolIcon(const QString &name, int size)
{
    const QColor fill(0xf4, 0xf4, 0xf4);
    const QColor outline(0x1e, 0x1e, 0x1e);
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QFont font(iconFontFamily());
        // A little smaller than the icon, so the line around it fits.
        font.setPixelSize(size - 2);
        QPainterPath glyph;
        glyph.addText(0, 0, font, name);
        const QRectF bounds = glyph.boundingRect();
        // The text was laid out from the baseline at the origin, so the centre of its bounds is
        // moved to the icon's centre.
        glyph.translate(QPointF(size / 2.0, size / 2.0) - bounds.center());
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(outline, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(glyph);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(glyph);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tolka
