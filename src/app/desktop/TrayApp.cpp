// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/desktop/TrayApp.h"

#include "dictation/TolkaCoordinator.h"
#include "readiness/ReadinessManager.h"
#include "ui/IconFont.h"
#include "settings/AutostartService.h"
#include "settings/TolkaSettings.h"
#include "ui/TrayPopupWindow.h"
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

TrayApp::TrayApp(TolkaCoordinator &coordinator, TolkaSettings &settings, ReadinessManager &readiness,
                 ViewEngineSource engine, Services services, QObject *parent)
    : QObject(parent),
      m_coordinator(coordinator),
      m_settingsStore(settings),
      m_readiness(readiness),
      m_engine(std::move(engine)),
      m_services(std::move(services))
{ }

TrayApp::~TrayApp() = default;

TrayPopupWindow &TrayApp::trayPopup()
{
    if (m_trayPopup)
        return *m_trayPopup;
    TrayPopupViewModel::Actions actions;
    actions.startRecording = [this] { m_coordinator.startRecording(); };
    actions.stopRecording = [this] { m_coordinator.stopRecording(); };
    // The task runs on by itself; nothing waits for it, and a second click
    // starts a second round of requests.
    actions.requestPermissions = [this] { m_readiness.requestAll(); };
    actions.openSettings = [this] { openSettings(); };
    actions.chooseHotkey = [this] { chooseHotkey(); };
    actions.quit = [] { QCoreApplication::quit(); };
    m_trayPopup =
        std::make_unique<TrayPopupWindow>(DictationStatus::of(m_coordinator), m_settingsStore, m_readiness, m_engine(),
                                          std::move(actions), m_services.applyWindowHints,
                                          m_tray ? TrayPopupWindow::Mode::Popup : TrayPopupWindow::Mode::Standalone);
    m_trayPopup->viewModel().setHotkeyUsability(m_hotkeyUsability);
    m_trayPopup->viewModel().setHotkeyGestures(m_services.hotkeyGestures);
    if (m_services.recentDictations) {
        const bool hasTray = m_tray != nullptr;
        RecentDictationsViewModel::Actions recentActions;
        recentActions.copy = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
        // The paste goes to the window that has the focus, so this one steps
        // aside first; without a tray nothing could open it again, so it
        // comes back once the paste is done.
        recentActions.paste = [this, hasTray](const QString &text) {
            m_trayPopup->hide();
            QTimer::singleShot(focusReturnMs, this, [this, text, hasTray] { pasteThenReturn(text, !hasTray); });
        };
        m_recent = std::make_unique<RecentDictationsViewModel>(*m_services.recentDictations, std::move(recentActions));
        m_trayPopup->viewModel().setRecent(m_recent.get());
    }
    return *m_trayPopup;
}

void TrayApp::start(bool firstRun)
{
    TolkaSettings &settings = m_settingsStore;
    m_hotkeyName = settings.hotkeyDisplayName();
    connect(&settings, &TolkaSettings::hotkeyDisplayNameChanged, this, [this] {
        // Every assignment announces itself, the same name stored again too.
        const QString name = m_settingsStore.hotkeyDisplayName();
        if (name == m_hotkeyName)
            return;
        m_hotkeyName = name;
        checkHotkey();
        if (m_services.hotkeyChanged)
            m_services.hotkeyChanged(name);
    });
    checkHotkey();

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(tr("tolka: this desktop has no system tray; showing the Tolka window instead")));
        trayPopup().showAt(QRect());
        return;
    }

    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(tr("Tolka"));
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        // The keymap may have changed since (xmodmap, another keyboard).
        checkHotkey();
        trayPopup().toggle(m_tray->geometry());
    });
    connect(&m_coordinator, &TolkaCoordinator::stateChanged, this, &TrayApp::updateTrayIcon);
    updateTrayIcon();
    m_tray->show();
    if (firstRun)
        showPopupAtTrayIcon(trayGeometryAttempts);
}

void TrayApp::showPopupAtTrayIcon(int attemptsLeft, QRect previous)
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
    trayPopup().showAt(geometry);
}

void TrayApp::checkHotkey()
{
    const QString name = m_settingsStore.hotkeyDisplayName();
    const HotkeyUsability usability = m_services.hotkeyUsability ? m_services.hotkeyUsability(name)
                                                                 : HotkeyUsability{HotkeyUsability::State::Works, name};
    m_hotkeyUsability = usability;
    if (m_trayPopup)
        m_trayPopup->viewModel().setHotkeyUsability(usability);
    if (m_tray)
        updateTrayIcon();
}

void TrayApp::showWindow()
{
    trayPopup().showAt(m_tray ? m_tray->geometry() : QRect());
}

void TrayApp::reportSaveFailure(const QString &reason)
{
    // The Settings window's words for the same failure.
    const QString message = QCoreApplication::translate("Settings", "Could not save the setting: %1").arg(reason);
    if (m_tray)
        m_tray->showMessage(QStringLiteral("Tolka"), message, QSystemTrayIcon::Warning);
}

QCoro::Task<> TrayApp::pasteThenReturn(QString text, bool showAgain)
{
    QPointer<TrayApp> self(this);
    co_await m_coordinator.pasteAgain(text);
    if (self && showAgain)
        m_trayPopup->showAt(QRect());
}

void TrayApp::updateTrayIcon()
{
    // A system tray over XEmbed does not say what colour its panel is: a
    // light glyph traced in a dark line reads on a dark panel and a light one.
    const bool hotkeyWorks = m_hotkeyUsability.works();
    m_tray->setIcon(outlinedSymbolIcon(trayPopupSymbol(m_coordinator.state(), hotkeyWorks), trayIconSize));
}

void TrayApp::openSettings()
{
    if (!m_settings) {
        m_settings =
            std::make_unique<SettingsWindow>(m_settingsStore, m_readiness, m_engine(), m_services.cleanupAvailability,
                                             *m_services.autostart, m_services.applyWindowHints);
        if (m_services.keyName)
            m_settings->setKeyNamer(m_services.keyName);
    }
    m_settings->present();
}

void TrayApp::chooseHotkey()
{
    openSettings();
    m_settings->presentHotkeyChoice();
}

} // namespace tolka
