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
    const QSize size = overlaySize(fittingSize());
    const QRect current = m_panel->geometry();
    m_panel->setGeometry(QRect(current.left(), current.top() + current.height() - size.height(), size.width(),
                               size.height()));
}

void RecordingOverlayController::positionPanel()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<ScreenArea> areas;
    for (QScreen *screen : screens)
        areas.append({screen->geometry(), screen->availableGeometry()});
    const qsizetype primary = screens.indexOf(QGuiApplication::primaryScreen());
    const auto frame = tolka::positionPanel(areas, primary >= 0 ? std::optional<qsizetype>(primary) : std::nullopt,
                                            QCursor::pos(), fittingSize());
    if (frame)
        m_panel->setGeometry(*frame);
}

} // namespace tolka
