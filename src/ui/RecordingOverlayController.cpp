#include "ui/RecordingOverlayController.h"

#include "ui/RecordingOverlayViewModel.h"
#include "ui/ViewEngine.h"
#include "ui/WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace tolka {

RecordingOverlayController::RecordingOverlayController(DictationStatus status, QQmlEngine &engine,
                                                       ApplyWindowHints applyHints)
    : m_status(std::move(status)), m_engine(engine), m_applyHints(std::move(applyHints))
{
}

RecordingOverlayController::~RecordingOverlayController() = default;

void RecordingOverlayController::show()
{
    if (!m_panel) {
        m_viewModel = std::make_unique<RecordingOverlayViewModel>(m_status);
        m_panel = makeView(m_engine, QStringLiteral("RecordingOverlay"),
                           {{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel.get())}});
        m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus);
        m_panel->setColor(Qt::transparent);
        m_panel->setResizeMode(QQuickView::SizeRootObjectToView);
        m_panel->setTitle(QStringLiteral("Tolka recording"));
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
    // view would, keeping its bottom-left corner where show() put it.
    if (!m_panel->isVisible())
        return;
    const QSizeF fitting = fittingSize();
    const int width = qRound(std::max(fitting.width(), overlayPlacement::minimumWidth));
    const int height = qRound(std::max(fitting.height(), overlayPlacement::minimumHeight));
    const QRect current = m_panel->geometry();
    m_panel->setGeometry(QRect(current.left(), current.top() + current.height() - height, width, height));
}

void RecordingOverlayController::positionPanel()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const BottomLeftSpace space(primary->geometry().height());
    QList<ScreenArea> areas;
    for (QScreen *screen : screens)
        areas.append({space.fromQt(screen->geometry()), space.fromQt(screen->availableGeometry())});

    const auto frame =
        tolka::positionPanel(areas, screens.indexOf(primary), space.fromQt(QCursor::pos()), fittingSize());
    if (!frame)
        return;
    m_panel->setGeometry(space.toQt(*frame));
}

} // namespace tolka
