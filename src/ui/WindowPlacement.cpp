#include "ui/WindowPlacement.h"

#include <QtGlobal>

#include <algorithm>

namespace tolka {

QSize overlaySize(QSizeF fittingSize)
{
    return QSize(qRound(std::max(fittingSize.width(), overlayPlacement::minimumWidth)),
                 qRound(std::max(fittingSize.height(), overlayPlacement::minimumHeight)));
}

std::optional<QRect> positionPanel(const QList<ScreenArea> &screens, std::optional<qsizetype> primaryScreen,
                                   QPoint pointer, QSizeF fittingSize)
{
    const ScreenArea *screen = nullptr;
    for (const ScreenArea &candidate : screens) {
        // A pixel on a shared edge belongs to the one screen that holds it.
        if (candidate.geometry.contains(pointer)) {
            screen = &candidate;
            break;
        }
    }
    if (!screen && primaryScreen && *primaryScreen >= 0 && *primaryScreen < screens.size())
        screen = &screens[*primaryScreen];
    if (!screen)
        return std::nullopt;

    const QSize size = overlaySize(fittingSize);
    const QRect &available = screen->available;
    const int x = qRound(available.x() + (available.width() - size.width()) / 2.0);
    // QRect's bottom() is its last row; the area ends one below it.
    const int y = available.y() + available.height() - overlayPlacement::bottomOffset - size.height();
    return QRect(QPoint(x, y), size);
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
