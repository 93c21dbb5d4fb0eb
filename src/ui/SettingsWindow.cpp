// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/SettingsWindow.h"

#include "ui/ViewEngine.h"
#include "ui/WindowPlacement.h"

#include <QCursor>
#include <QKeyEvent>
#include <QKeySequence>
#include <QGuiApplication>
#include <QScreen>

#include <QQuickView>

namespace tolka {

// Sets up the settings view once around the view model it owns, then shows that same window on
// demand. The constructor gives the view a pointer to the model, fixes the window's size and puts
// this object in front of it as event filter. While the General tab is capturing a hotkey, the
// filter takes the window's key presses and hands the result to the tab's model; at other times
// events pass through untouched. present() resets tab and position only when the window was
// hidden, and presentHotkeyChoice() builds on it to start a capture.
SettingsWindow::SettingsWindow(TolkaSettings &settings, ReadinessManager &permissions, QQmlEngine &engine,
                               CleanupAvailability availability, AutostartService &autostart,
                               const ApplyWindowHints &applyHints, QObject *parent)
    : QObject(parent), m_viewModel(settings, permissions, std::move(availability), autostart)
{
    // The view is given a bare pointer to m_viewModel. Members are destroyed in reverse order of
    // declaration, so m_window, declared last, goes before the model it shows.
    m_window = makeView(engine, QStringLiteral("SettingsView"),
                        {{QStringLiteral("viewModel"), QVariant::fromValue(&m_viewModel)}});
    const SettingsLayout layout;
    const QSize size(int(layout.width), int(layout.height));
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(size);
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->setTitle(tr("Tolka Settings"));
    // CustomizeWindowHint drops the default decorations, so just the title and the close button
    // are asked for.
    m_window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (applyHints)
        applyHints(*m_window, WindowManagerHints{});
    connect(m_window.get(), &QWindow::visibleChanged, this,
            [this](bool visible) { m_viewModel.setWindowShown(visible); });
    m_window->installEventFilter(this);
}

bool SettingsWindow::eventFilter(QObject *watched, QEvent *event)
{
    GeneralSettingsTabModel &general = *m_viewModel.general();
    if (watched != m_window.get() || !general.capturingHotkey()
        || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    // The override is only Qt asking whether a shortcut may have the key:
    // it may not.
    auto *key = static_cast<QKeyEvent *>(event);
    // Once accepted, the key comes back as an ordinary KeyPress, and that one is stored below.
    if (event->type() == QEvent::ShortcutOverride) {
        key->accept();
        return true;
    }
    // A key held down since before the capture keeps repeating; swallowing the repeats keeps it
    // from being taken as the choice.
    if (key->isAutoRepeat())
        return true;
    if (key->key() == Qt::Key_Escape) {
        general.cancelHotkeyCapture();
        return true;
    }
    general.takeHotkey(m_keyNamer ? m_keyNamer(*key) : QKeySequence(key->key()).toString(QKeySequence::PortableText));
    return true;
}

// Defined here because the header only forward-declares QQuickView, and unique_ptr needs the
// complete type to delete it.
SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::present()
{
    if (!m_window->isVisible()) {
        // Each opening starts on the first tab, in the middle of the screen
        // the user is looking at.
        m_viewModel.setCurrentTab(SettingsViewModel::GeneralTab);
        const QList<QScreen *> screens = QGuiApplication::screens();
        QList<ScreenArea> areas;
        for (QScreen *screen : screens)
            areas.append({screen->geometry(), screen->availableGeometry()});
        // indexOf() gives -1 when there is no primary screen. The index also fits areas, which was
        // filled in the order of screens.
        const qsizetype primary = screens.indexOf(QGuiApplication::primaryScreen());
        if (const auto screen =
                screenHolding(areas, primary >= 0 ? std::optional<qsizetype>(primary) : std::nullopt, QCursor::pos()))
            m_window->setPosition(centredOn(screen->available, m_window->size()));
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void SettingsWindow::presentHotkeyChoice()
{
    present();
    // present() leaves the tab alone when the window is already open, so it is chosen again here.
    m_viewModel.setCurrentTab(SettingsViewModel::GeneralTab);
    m_viewModel.general()->beginHotkeyCapture();
}

} // namespace tolka
