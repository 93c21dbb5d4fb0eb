#pragma once

// Where the app's two floating windows go.
//
// The recording card is placed in the desktop's bottom-left space: origin at
// the bottom-left corner of the primary screen, y growing upward, in
// device-independent pixels. BottomLeftSpace is the one place that converts
// between that space and Qt's global coordinates (origin top-left, y down).
// positionPanel takes the first screen whose frame holds the pointer, else the
// main screen; the card gets the fitting size with its width raised to at
// least 220 and its height to at least 50, is centred horizontally on the
// screen's available area and its bottom edge sits 90 above the bottom of
// that area. Without any screen there is no frame, and the card keeps its own.
//
// popupOrigin puts the tray's popup window next to its anchor (the tray
// icon, or the pointer when the tray cannot tell where the icon is): centred
// under it when the anchor is in the upper half of its screen, above it
// otherwise, and moved inside the available area.

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

namespace tolka {

struct ScreenArea {
    QRectF frame;
    // The part of the frame that panels and docks leave free.
    QRectF visibleFrame;
};

namespace overlayPlacement {
inline constexpr qreal minimumWidth = 220;
inline constexpr qreal minimumHeight = 50;
inline constexpr qreal bottomOffset = 90;
} // namespace overlayPlacement

// All geometry in bottom-left space.
std::optional<QRectF> positionPanel(const QList<ScreenArea> &screens, std::optional<qsizetype> mainScreen,
                                    QPointF mouseLocation, QSizeF fittingSize);

class BottomLeftSpace {
public:
    explicit BottomLeftSpace(int primaryScreenHeight) : m_height(primaryScreenHeight) {}

    QRectF fromQt(const QRect &rect) const;
    // A pixel, taken as the unit square it covers, named by its bottom-left
    // corner; so a pixel lies in a rectangle in either space alike.
    QPointF fromQt(const QPoint &pixel) const;
    QRect toQt(const QRectF &rect) const;

private:
    int m_height;
};

inline constexpr int popupAnchorGap = 4;

// All geometry in Qt's global coordinates.
QPoint popupOrigin(const QRect &anchor, const QSize &size, const QRect &available);

} // namespace tolka
