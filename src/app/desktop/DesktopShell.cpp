#include "app/desktop/DesktopShell.h"

#include "dictation/TolkaCoordinator.h"
#include "ui/IconFont.h"
#include "settings/LaunchAtLogin.h"
#include "settings/TolkaSettings.h"
#include "ui/MenuBarWindow.h"
#include "ui/RecentDictationsViewModel.h"
#include "ui/SettingsWindow.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace tolka {

namespace {

constexpr int trayIconSize = 22;
// The tray tells where its icon is only once it has embedded it.
constexpr int trayGeometryRetryMs = 100;
constexpr int trayGeometryAttempts = 30;

// Long enough for the window manager to give the focus back to the window
// the popup was opened over, once the popup is gone.
constexpr int focusReturnMs = 250;

} // namespace

DesktopShell::DesktopShell(TolkaCoordinator &coordinator, ViewEngineSource engine, Services services, QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_engine(std::move(engine)), m_services(std::move(services))
{
}

DesktopShell::~DesktopShell() = default;

MenuBarWindow &DesktopShell::menuBar()
{
    if (m_menuBar)
        return *m_menuBar;
    MenuBarViewModel::Actions actions;
    actions.startRecording = [this] { m_coordinator.startRecording(); };
    actions.stopRecording = [this] { m_coordinator.stopRecording(); };
    // The task runs on by itself; nothing waits for it, and a second click
    // starts a second round of requests.
    actions.requestPermissions = [this] { m_coordinator.requestPermissions(); };
    actions.openSettings = [this] { openSettings(); };
    actions.chooseHotkey = [this] { chooseHotkey(); };
    actions.quit = [] { QCoreApplication::quit(); };
    m_menuBar = std::make_unique<MenuBarWindow>(DictationStatus::of(m_coordinator), m_coordinator.settings(),
                                                m_coordinator.permissions(), m_engine(), std::move(actions),
                                                m_services.applyWindowHints,
                                                m_tray ? MenuBarWindow::Mode::Popup : MenuBarWindow::Mode::Standalone);
    m_menuBar->viewModel().setHotkeyUsability(m_hotkeyUsability);
    m_menuBar->viewModel().setHotkeyGestures(m_services.hotkeyGestures);
    if (m_services.recentDictations) {
        const bool hasTray = m_tray != nullptr;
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
    return *m_menuBar;
}

void DesktopShell::start(bool firstRun)
{
    TolkaSettings &settings = m_coordinator.settings();
    m_hotkeyName = settings.hotkeyDisplayName();
    connect(&settings, &TolkaSettings::hotkeyDisplayNameChanged, this, [this] {
        // Every assignment announces itself, the same name stored again too.
        const QString name = m_coordinator.settings().hotkeyDisplayName();
        if (name == m_hotkeyName)
            return;
        m_hotkeyName = name;
        checkHotkey();
        if (m_services.hotkeyChanged)
            m_services.hotkeyChanged(name);
    });
    checkHotkey();

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("tolka: this desktop has no system tray; showing the Tolka window instead\n", stderr);
        menuBar().showAt(QRect());
        return;
    }

    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(QStringLiteral("Tolka"));
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        // The keymap may have changed since (xmodmap, another keyboard).
        checkHotkey();
        menuBar().toggle(m_tray->geometry());
    });
    connect(&m_coordinator, &TolkaCoordinator::stateChanged, this, &DesktopShell::updateTrayIcon);
    updateTrayIcon();
    m_tray->show();
    if (firstRun)
        showPopupAtTrayIcon(trayGeometryAttempts);
}

void DesktopShell::showPopupAtTrayIcon(int attemptsLeft, QRect previous)
{
    // The icon's window first reports where it was made, the screen's
    // origin, before the tray has taken it into the panel: wait until two
    // looks agree on another place, or the tray has had its time.
    const QRect geometry = m_tray->geometry();
    const bool settled = !geometry.isEmpty() && geometry == previous && geometry.topLeft() != QPoint(0, 0);
    if (!settled && attemptsLeft > 0) {
        QTimer::singleShot(trayGeometryRetryMs, this,
                           [this, attemptsLeft, geometry] { showPopupAtTrayIcon(attemptsLeft - 1, geometry); });
        return;
    }
    menuBar().showAt(geometry);
}

void DesktopShell::checkHotkey()
{
    const QString name = m_coordinator.settings().hotkeyDisplayName();
    const HotkeyUsability usability = m_services.hotkeyUsability
                                          ? m_services.hotkeyUsability(name)
                                          : HotkeyUsability{HotkeyUsability::State::Works, name};
    m_hotkeyUsability = usability;
    if (m_menuBar)
        m_menuBar->viewModel().setHotkeyUsability(usability);
    if (m_tray)
        updateTrayIcon();
}

void DesktopShell::showWindow()
{
    menuBar().showAt(m_tray ? m_tray->geometry() : QRect());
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
    // A system tray over XEmbed does not say what colour its panel is: a
    // light glyph traced in a dark line reads on a dark panel and a light one.
    const bool hotkeyWorks = m_hotkeyUsability.works();
    m_tray->setIcon(outlinedSymbolIcon(menuBarSymbol(m_coordinator.state(), hotkeyWorks), trayIconSize));
}

void DesktopShell::openSettings()
{
    if (!m_settings) {
        m_settings = std::make_unique<SettingsWindow>(m_coordinator.settings(), m_coordinator.permissions(), m_engine(),
                                                      m_services.cleanupAvailability, *m_services.loginItems,
                                                      m_services.applyWindowHints);
        if (m_services.keyName)
            m_settings->setKeyNamer(m_services.keyName);
    }
    m_settings->present();
}

void DesktopShell::chooseHotkey()
{
    openSettings();
    m_settings->presentHotkeyChoice();
}

} // namespace tolka
