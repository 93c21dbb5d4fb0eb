// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/RecordingOverlayController.h"

#include "ui/RecordingOverlayViewModel.h"
#include "ui/ViewEngine.h"
#include "ui/WindowPlacement.h"
#include "ui/WindowShape.h"

#include <QCursor>
#include <QPalette>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace tolka {

RecordingOverlayController::RecordingOverlayController(DictationStatus status, QQmlEngine &engine,
                                                       ApplyWindowHints applyHints)
    : RecordingOverlayController(
        std::move(status), [&engine]() -> QQmlEngine & { return engine; }, std::move(applyHints))
{ }

RecordingOverlayController::RecordingOverlayController(DictationStatus status, ViewEngineSource engine,
                                                       ApplyWindowHints applyHints)
    : m_status(std::move(status)), m_engine(std::move(engine)), m_applyHints(std::move(applyHints))
{ }

RecordingOverlayController::~RecordingOverlayController() = default;

void RecordingOverlayController::show()
{
    if (!m_panel) {
        m_viewModel = std::make_unique<RecordingOverlayViewModel>(m_status);
        m_panel = makeView(m_engine(), QStringLiteral("RecordingOverlay"),
                           {{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel.get())}});
        m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        // Opaque, in the card's own colour: a clear window needs a
        // compositor, and without one its clear pixels are drawn black. The
        // shape cuts the corners out instead.
        m_panel->setColor(QGuiApplication::palette().color(QPalette::Active, QPalette::Window));
        m_panel->setResizeMode(QQuickView::SizeRootObjectToView);
        keepRoundedShape(*m_panel, m_viewModel->layout().cornerRadius);
        m_panel->setTitle(QCoreApplication::translate("Overlay", "Tolka recording"));
        if (m_applyHints) {
            WindowManagerHints hints;
            hints.sticky = true;
            hints.above = true;
            hints.acceptsFocus = false;
            m_applyHints(*m_panel, hints);
        }
        if (QQuickItem *content = m_panel->rootObject()) {
            QObject::connect(content, &QQuickItem::implicitWidthChanged, m_panel.get(), [this] { followContent(); });
            QObject::connect(content, &QQuickItem::implicitHeightChanged, m_panel.get(), [this] { followContent(); });
        }
    }
    positionPanel();
    // Shown without being activated: typing goes on reaching the application
    // the user dictates into.
    m_panel->show();
    m_panel->raise();
}

void RecordingOverlayController::hide()
{
    if (m_panel)
        m_panel->hide();
}

QSizeF RecordingOverlayController::fittingSize() const
{
    if (QQuickItem *content = m_panel->rootObject())
        return QSizeF(content->implicitWidth(), content->implicitHeight());
    return m_panel->size();
}

void RecordingOverlayController::followContent()
{
    // While the card is up, it grows and shrinks with its text as a hosted
    // view would, staying centred on the area show() put it on with its
    // bottom edge where it was.
    if (!m_panel->isVisible() || !m_available)
        return;
    m_panel->setGeometry(overlayFrame(*m_available, overlaySize(fittingSize())));
}

void RecordingOverlayController::positionPanel()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<ScreenArea> areas;
    for (QScreen *screen : screens)
        areas.append({screen->geometry(), screen->availableGeometry()});
    const qsizetype primary = screens.indexOf(QGuiApplication::primaryScreen());
    const std::optional<ScreenArea> screen =
        screenHolding(areas, primary >= 0 ? std::optional<qsizetype>(primary) : std::nullopt, QCursor::pos());
    if (!screen)
        return;
    m_available = screen->available;
    m_panel->setGeometry(overlayFrame(*m_available, overlaySize(fittingSize())));
}

} // namespace tolka
