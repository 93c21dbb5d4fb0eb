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
// popupOrigin puts the tray's popup window next to its anchor (the tray
// icon, or the pointer when the tray cannot tell where the icon is): centred
// under it when the anchor is in the upper half of its screen, above it
// otherwise, and moved inside the available area.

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

std::optional<QRect> positionPanel(const QList<ScreenArea> &screens, std::optional<qsizetype> primaryScreen,
                                   QPoint pointer, QSizeF fittingSize);

inline constexpr int popupAnchorGap = 4;

QPoint popupOrigin(const QRect &anchor, const QSize &size, const QRect &available);

} // namespace tolka
