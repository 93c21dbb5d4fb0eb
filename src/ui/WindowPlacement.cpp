#include "ui/WindowPlacement.h"

#include <QtGlobal>

#include <algorithm>

namespace tolka {

namespace {

// Half-open, as pixels are: a point on a shared edge belongs to one screen.
bool holds(const QRectF &frame, QPointF point)
{
    return point.x() >= frame.left() && point.x() < frame.left() + frame.width() && point.y() >= frame.top()
        && point.y() < frame.top() + frame.height();
}

} // namespace

std::optional<QRectF> positionPanel(const QList<ScreenArea> &screens, std::optional<qsizetype> mainScreen,
                                    QPointF mouseLocation, QSizeF fittingSize)
{
    const ScreenArea *screen = nullptr;
    for (const ScreenArea &candidate : screens) {
        if (holds(candidate.frame, mouseLocation)) {
            screen = &candidate;
            break;
        }
    }
    if (!screen && mainScreen && *mainScreen >= 0 && *mainScreen < screens.size())
        screen = &screens[*mainScreen];
    if (!screen)
        return std::nullopt;

    const qreal width = std::max(fittingSize.width(), overlayPlacement::minimumWidth);
    const qreal height = std::max(fittingSize.height(), overlayPlacement::minimumHeight);
    const QRectF &visible = screen->visibleFrame;
    // In bottom-left space a rectangle's y is its bottom edge.
    const qreal x = visible.left() + visible.width() / 2 - width / 2;
    const qreal y = visible.top() + overlayPlacement::bottomOffset;
    return QRectF(x, y, width, height);
}

QRectF BottomLeftSpace::fromQt(const QRect &rect) const
{
    return QRectF(rect.x(), m_height - rect.y() - rect.height(), rect.width(), rect.height());
}

QPointF BottomLeftSpace::fromQt(const QPoint &pixel) const
{
    return QPointF(pixel.x(), m_height - pixel.y() - 1);
}

QRect BottomLeftSpace::toQt(const QRectF &rect) const
{
    const int width = qRound(rect.width());
    const int height = qRound(rect.height());
    return QRect(qRound(rect.x()), m_height - qRound(rect.y()) - height, width, height);
}

QPoint popupOrigin(const QRect &anchor, const QSize &size, const QRect &available)
{
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.center().y() < available.center().y() ? anchor.bottom() + 1 + popupAnchorGap
                                                          : anchor.top() - popupAnchorGap - size.height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

} // namespace tolka
