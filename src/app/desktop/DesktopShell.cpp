#include "app/desktop/DesktopShell.h"

#include "dictation/TolkaCoordinator.h"
#include "ui/IconFont.h"
#include "settings/LaunchAtLogin.h"
#include "ui/MenuBarWindow.h"
#include "ui/RecentDictationsViewModel.h"
#include "ui/SettingsWindow.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QClipboard>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QSystemTrayIcon>

#include <cstdio>

namespace tolka {

namespace {

constexpr int trayIconSize = 22;

// Long enough for the window manager to give the focus back to the window
// the popup was opened over, once the popup is gone.
constexpr int focusReturnMs = 250;

} // namespace

DesktopShell::DesktopShell(TolkaCoordinator &coordinator, QQmlEngine &engine, Services services, QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_engine(engine), m_services(std::move(services))
{
}

DesktopShell::~DesktopShell() = default;

void DesktopShell::start()
{
    const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    MenuBarViewModel::Actions actions;
    actions.startRecording = [this] { m_coordinator.startRecording(); };
    actions.stopRecording = [this] { m_coordinator.stopRecording(); };
    // The task runs on by itself; nothing waits for it, and a second click
    // starts a second round of requests.
    actions.requestPermissions = [this] { m_coordinator.requestPermissions(); };
    actions.openSettings = [this] { openSettings(); };
    actions.quit = [] { QCoreApplication::quit(); };
    m_menuBar = std::make_unique<MenuBarWindow>(DictationStatus::of(m_coordinator), m_coordinator.settings(),
                                                m_coordinator.permissions(), m_engine, std::move(actions),
                                                m_services.applyWindowHints,
                                                hasTray ? MenuBarWindow::Mode::Popup : MenuBarWindow::Mode::Standalone);

    if (m_services.recentDictations) {
        RecentDictationsViewModel::Actions recentActions;
        recentActions.copy = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
        // The paste goes to the window that has the focus, so this one steps
        // aside first; without a tray nothing could open it again, so it
        // comes back once the paste is done.
        recentActions.paste = [this, hasTray](const QString &text) {
            m_menuBar->hide();
            QTimer::singleShot(focusReturnMs, this, [this, text, hasTray] { pasteThenReturn(text, !hasTray); });
        };
        m_recent = std::make_unique<RecentDictationsViewModel>(*m_services.recentDictations, std::move(recentActions));
        m_menuBar->viewModel().setRecent(m_recent.get());
    }

    if (!hasTray) {
        std::fputs("tolka: this desktop has no system tray; showing the Tolka window instead\n", stderr);
        m_menuBar->showAt(QRect());
        return;
    }

    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(QStringLiteral("Tolka"));
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_menuBar->toggle(m_tray->geometry());
    });
    connect(&m_coordinator, &TolkaCoordinator::stateChanged, this, &DesktopShell::updateTrayIcon);
    updateTrayIcon();
    m_tray->show();
}

QCoro::Task<> DesktopShell::pasteThenReturn(QString text, bool showAgain)
{
    QPointer<DesktopShell> self(this);
    co_await m_coordinator.pasteAgain(text);
    if (self && showAgain)
        m_menuBar->showAt(QRect());
}

void DesktopShell::updateTrayIcon()
{
    const QColor color = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    m_tray->setIcon(symbolIcon(menuBarSymbol(m_coordinator.state()), color, trayIconSize));
}

void DesktopShell::openSettings()
{
    if (!m_settings) {
        m_settings = std::make_unique<SettingsWindow>(m_coordinator.settings(), m_coordinator.permissions(), m_engine,
                                                      m_services.cleanupAvailability, *m_services.loginItems,
                                                      m_services.applyWindowHints);
    }
    m_settings->present();
}

} // namespace tolka
