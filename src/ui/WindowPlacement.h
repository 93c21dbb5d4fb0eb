// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Where the app's two floating windows go, in Qt's global coordinates
// (device-independent pixels, origin at the top-left of the virtual
// desktop, y growing downward).
//
// positionPanel takes the first screen whose geometry holds the pointer,
// else the primary screen; the card gets the fitting size with its width
// raised to at least 220 and its height to at least 50, is centred
// horizontally on the screen's available area, and its bottom edge sits 90
// above the bottom of that area. Without any screen there is no frame, and
// the card keeps its own.
//
// overlayFrame keeps a card of a new size centred on the same area, its
// bottom edge where positionPanel put it, so the card stays centred while
// its text changes.
//
// popupOrigin puts the tray's popup window next to its anchor (the tray
// icon, or the pointer when the tray cannot tell where the icon is), on the
// side away from the screen edge the anchor is nearest (where its panel
// is, see panelEdge): below an icon in a top panel, above one in a bottom panel, beside one
// in a side panel, centred on the icon along that edge. The popup is then
// moved inside the screen's available area, so it is whole on the screen at
// every size; as it grows it grows away from the panel. A popup larger than
// the area starts at the area's top-left.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <optional>

namespace tolka {

struct ScreenArea {
    QRect geometry;
    // The part of the geometry that panels and docks leave free.
    QRect available;
};

namespace overlayPlacement {
inline constexpr qreal minimumWidth = 220;
inline constexpr qreal minimumHeight = 50;
inline constexpr int bottomOffset = 90;
} // namespace overlayPlacement

// The card's size for its content's fitting size.
QSize overlaySize(QSizeF fittingSize);

QRect overlayFrame(const QRect &available, QSize size);

std::optional<QRect> positionPanel(const QList<ScreenArea> &screens, std::optional<qsizetype> primaryScreen,
                                   QPoint pointer, QSizeF fittingSize);

inline constexpr int popupAnchorGap = 4;

enum class ScreenEdge { Top, Bottom, Left, Right };

// The edge of the screen the anchor is nearest; top wins a tie, then
// bottom, then left.
ScreenEdge nearestEdge(const QRect &anchor, const QRect &screen);
// The edge whose panel holds the anchor: the strip outside the available
// area that holds it, else the nearest edge (a panel that reserves no
// space).
ScreenEdge panelEdge(const QRect &anchor, const ScreenArea &screen);

QPoint popupOrigin(const QRect &anchor, const QSize &size, const ScreenArea &screen);

// A window of the size in the middle of the area.
QPoint centredOn(const QRect &area, const QSize &size);

// The screen whose geometry holds the point, else the primary; nothing
// without either.
std::optional<ScreenArea> screenHolding(const QList<ScreenArea> &screens, std::optional<qsizetype> primaryScreen,
                                        QPoint point);

} // namespace tolka
