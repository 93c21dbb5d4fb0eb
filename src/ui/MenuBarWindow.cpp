/*
 * Owns the menu bar view's window and its view model, and shows the window either as a frameless
 * popup by the tray icon or as an ordinary titled window. A popup hides itself when it loses the
 * focus, and the time of that is what toggle() checks before opening it again. In the other mode,
 * closing the window quits through the view model.
 */
#include "ui/MenuBarWindow.h"

#include "ui/ViewEngine.h"
#include "ui/WindowPlacement.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

namespace tolka {

namespace {

// A click on the tray icon first takes the focus from the open popup, which
// closes it; the click that follows must not open it again.
constexpr qint64 reopenGuardMs = 300;

} // namespace

MenuBarWindow::MenuBarWindow(DictationStatus status, TolkaSettings &settings, PermissionsManager &permissions,
                             QQmlEngine &engine, MenuBarViewModel::Actions actions, const ApplyWindowHints &applyHints,
                             Mode mode, QObject *parent)
    : QObject(parent), m_mode(mode), m_viewModel(std::move(status), settings, permissions, std::move(actions))
{
    m_window = makeView(engine, QStringLiteral("MenuBarView"),
                        {{QStringLiteral("viewModel"), QVariant::fromValue(&m_viewModel)}});
    m_window->setResizeMode(QQuickView::SizeViewToRootObject);
    m_window->setTitle(QStringLiteral("Tolka"));
    WindowManagerHints hints;
    hints.above = true;
    if (mode == Mode::Popup) {
        m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        connect(m_window.get(), &QWindow::activeChanged, this, [this] {
            // The visibility test skips a window that was hidden already, so a deactivation that
            // follows hide() does not start the clock and block the next toggle().
            if (!m_window->isActive() && m_window->isVisible()) {
                m_window->hide();
                m_sinceFocusLoss.start();
            }
        });
    } else {
        m_window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::WindowStaysOnTopHint);
        // Only this mode watches for the close event, so closing a popup never quits.
        m_window->installEventFilter(this);
    }
    // Done before the window is first shown; an empty function leaves the hints out.
    if (applyHints)
        applyHints(*m_window, hints);
}

MenuBarWindow::~MenuBarWindow() = default;

bool MenuBarWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close)
        m_viewModel.quit();
    return QObject::eventFilter(watched, event);
}

void MenuBarWindow::toggle(const QRect &anchor)
{
    if (m_window->isVisible()) {
        hide();
        return;
    }
    // The clock is invalid until a first focus loss. A click 40 ms after one is ignored, while a
    // click after 500 ms opens the popup.
    if (m_sinceFocusLoss.isValid() && m_sinceFocusLoss.elapsed() < reopenGuardMs)
        return;
    showAt(anchor);
}

void MenuBarWindow::showAt(const QRect &requested)
{
    // Without a usable anchor, a one-pixel rectangle at the mouse pointer stands in for the icon.
    const QRect anchor = requested.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : requested;
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    // The anchor's centre may lie on no screen at all.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen known, the window is still shown, at the position it had.
    if (screen)
        m_window->setPosition(popupOrigin(anchor, m_window->size(), screen->availableGeometry()));
    m_window->show();
    m_window->raise();
    // A popup that never became active would not lose the focus either, and so would not hide
    // itself.
    m_window->requestActivate();
}

void MenuBarWindow::hide()
{
    m_window->hide();
}

} // namespace tolka
