// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/TrayPopupWindow.h"

#include "ui/ViewEngine.h"
#include "ui/WindowShape.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace tolka {

namespace {

// A click on the tray icon first takes the focus from the open popup, which
// closes it; the click that follows must not open it again.
constexpr qint64 reopenGuardMs = 300;

} // namespace

TrayPopupWindow::TrayPopupWindow(DictationStatus status, TolkaSettings &settings, ReadinessManager &permissions,
                                 QQmlEngine &engine, TrayPopupViewModel::Actions actions,
                                 const ApplyWindowHints &applyHints, Mode mode, QObject *parent)
    : QObject(parent), m_mode(mode), m_viewModel(std::move(status), settings, permissions, std::move(actions))
{
    m_window = makeView(engine, QStringLiteral("TrayPopupView"),
                        {{QStringLiteral("viewModel"), QVariant::fromValue(&m_viewModel)}});
    m_window->setTitle(tr("Tolka"));
    WindowManagerHints hints;
    hints.above = true;
    if (mode == Mode::Popup) {
        m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        keepRoundedShape(*m_window, m_viewModel.layout().windowRadius);
        // The popup takes its content's size and its new place in one
        // step: resized first and moved after, a popup above a bottom panel
        // would cover the panel for a frame each time it grows.
        m_window->setResizeMode(QQuickView::SizeRootObjectToView);
        if (QQuickItem *content = m_window->rootObject()) {
            connect(content, &QQuickItem::implicitHeightChanged, this, [this] { place(); });
            connect(content, &QQuickItem::implicitWidthChanged, this, [this] { place(); });
        }
        connect(m_window.get(), &QWindow::activeChanged, this, [this] {
            if (!m_window->isActive() && m_window->isVisible()) {
                m_window->hide();
                m_sinceFocusLoss.start();
            }
        });
    } else {
        m_window->setResizeMode(QQuickView::SizeViewToRootObject);
        m_window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::WindowStaysOnTopHint);
        m_window->installEventFilter(this);
    }
    if (applyHints)
        applyHints(*m_window, hints);
}

TrayPopupWindow::~TrayPopupWindow() = default;

bool TrayPopupWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close)
        m_viewModel.quit();
    return QObject::eventFilter(watched, event);
}

void TrayPopupWindow::toggle(const QRect &anchor)
{
    if (m_window->isVisible()) {
        hide();
        return;
    }
    if (m_sinceFocusLoss.isValid() && m_sinceFocusLoss.elapsed() < reopenGuardMs)
        return;
    showAt(anchor);
}

void TrayPopupWindow::showAt(const QRect &requested)
{
    m_anchor = requested.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : requested;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<ScreenArea> areas;
    for (QScreen *screen : screens)
        areas.append({screen->geometry(), screen->availableGeometry()});
    const qsizetype primary = screens.indexOf(QGuiApplication::primaryScreen());
    m_screen = screenHolding(areas, primary >= 0 ? std::optional<qsizetype>(primary) : std::nullopt, m_anchor.center());
    place();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void TrayPopupWindow::hide()
{
    m_window->hide();
}

void TrayPopupWindow::place()
{
    if (!m_screen)
        return;
    QQuickItem *content = m_window->rootObject();
    if (m_mode == Mode::Popup && content) {
        const QSize size(qRound(content->implicitWidth()), qRound(content->implicitHeight()));
        m_window->setGeometry(QRect(popupOrigin(m_anchor, size, *m_screen), size));
    } else {
        m_window->setPosition(popupOrigin(m_anchor, m_window->size(), *m_screen));
    }
}

} // namespace tolka
