// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/WindowShape.h"

#include <QPainterPath>
#include <QRegion>
#include <QWindow>

namespace tolka {

namespace {

QRegion roundedRegion(const QSize &size, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

} // namespace

void keepRoundedShape(QWindow &window, qreal radius)
{
    auto reshape = [&window, radius] { window.setMask(roundedRegion(window.size(), radius)); };
    // The window is both sender and context, so the connections end with it and the captured
    // reference is not used afterwards.
    QObject::connect(&window, &QWindow::widthChanged, &window, reshape);
    QObject::connect(&window, &QWindow::heightChanged, &window, reshape);
    reshape();
}

} // namespace tolka
