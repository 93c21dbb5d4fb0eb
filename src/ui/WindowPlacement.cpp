// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/WindowPlacement.h"

#include <QtGlobal>

#include <algorithm>

namespace tolka {

QSize overlaySize(QSizeF fittingSize)
{
    // The minimum applies before rounding: a fitting size of 180.4 × 61.6 becomes 220 × 62.
    return QSize(qRound(std::max(fittingSize.width(), overlayPlacement::minimumWidth)),
                 qRound(std::max(fittingSize.height(), overlayPlacement::minimumHeight)));
}

std::optional<ScreenArea> screenHolding(const QList<ScreenArea> &screens, std::optional<qsizetype> primaryScreen,
                                        QPoint point)
{
    for (const ScreenArea &candidate : screens) {
        // A pixel on a shared edge belongs to the one screen that holds it.
        if (candidate.geometry.contains(point))
            return candidate;
    }
    // An index outside the list counts as no primary, so an empty list gives nothing instead of a
    // read past its end.
    if (primaryScreen && *primaryScreen >= 0 && *primaryScreen < screens.size())
        return screens[*primaryScreen];
    return std::nullopt;
}

QPoint centredOn(const QRect &area, const QSize &size)
{
    // Dividing by 2.0 keeps the half pixel for qRound: 440 in an area 1001 wide starting at 0
    // gives 280.5, so x is 281.
    return QPoint(qRound(area.x() + (area.width() - size.width()) / 2.0),
                  qRound(area.y() + (area.height() - size.height()) / 2.0));
}

QRect overlayFrame(const QRect &available, QSize size)
{
    const int x = qRound(available.x() + (available.width() - size.width()) / 2.0);
    // QRect's bottom() is its last row; the area ends one below it.
    const int y = available.y() + available.height() - overlayPlacement::bottomOffset - size.height();
    // In an area that starts at y 30 and is 1050 high, a card 50 high gets y 940: it ends at 990,
    // 90 above the area's end at 1080.
    return QRect(QPoint(x, y), size);
}

std::optional<QRect> positionPanel(const QList<ScreenArea> &screens, std::optional<qsizetype> primaryScreen,
                                   QPoint pointer, QSizeF fittingSize)
{
    const std::optional<ScreenArea> screen = screenHolding(screens, primaryScreen, pointer);
    if (!screen)
        return std::nullopt;
    return overlayFrame(screen->available, overlaySize(fittingSize));
}

ScreenEdge panelEdge(const QRect &anchor, const ScreenArea &screen)
{
    // A panel that reserves its strip takes it out of the available area;
    // an icon in such a strip is in that panel, even in a corner of the
    // screen.
    const QPoint centre = anchor.center();
    const QRect &free = screen.available;
    // Top and bottom are tested first, so a centre outside the area in both directions counts as
    // being in a top or bottom panel.
    if (centre.y() < free.top())
        return ScreenEdge::Top;
    if (centre.y() > free.bottom())
        return ScreenEdge::Bottom;
    if (centre.x() < free.left())
        return ScreenEdge::Left;
    if (centre.x() > free.right())
        return ScreenEdge::Right;
    return nearestEdge(anchor, screen.geometry);
}

ScreenEdge nearestEdge(const QRect &anchor, const QRect &screen)
{
    const QPoint centre = anchor.center();
    // A centre beyond an edge gives a negative distance, which makes that edge the nearest.
    const int toTop = centre.y() - screen.top();
    const int toBottom = screen.bottom() - centre.y();
    const int toLeft = centre.x() - screen.left();
    const int toRight = screen.right() - centre.x();
    const int nearest = std::min({toTop, toBottom, toLeft, toRight});
    if (nearest == toTop)
        return ScreenEdge::Top;
    if (nearest == toBottom)
        return ScreenEdge::Bottom;
    if (nearest == toLeft)
        return ScreenEdge::Left;
    return ScreenEdge::Right;
}

QPoint popupOrigin(const QRect &anchor, const QSize &size, const ScreenArea &screen)
{
    const QPoint centre = anchor.center();
    // Starts centred on the anchor both ways; the switch then replaces one coordinate and leaves
    // the other centred along the panel.
    int x = centre.x() - size.width() / 2;
    int y = centre.y() - size.height() / 2;
    switch (panelEdge(anchor, screen)) {
    case ScreenEdge::Top:
        // bottom() is the anchor's last row, hence the 1: an icon on rows 0 to 23 puts the popup
        // at y 28, leaving rows 24 to 27 as the gap.
        y = anchor.bottom() + 1 + popupAnchorGap;
        break;
    case ScreenEdge::Bottom:
        y = anchor.top() - popupAnchorGap - size.height();
        break;
    case ScreenEdge::Left:
        x = anchor.right() + 1 + popupAnchorGap;
        break;
    case ScreenEdge::Right:
        x = anchor.left() - popupAnchorGap - size.width();
        break;
    }
    const QRect &available = screen.available;
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp does
    // not allow. In an area from 0 to 999, a popup 300 wide can start at 700 at most; one 1200
    // wide would give -200, which is raised to 0.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

} // namespace tolka
