#pragma once

// The desktop app's shell: the tray item whose symbol follows the dictation
// state, the popup it opens, and the settings window. Without a tray the
// popup is shown as a small window of its own, so the app stays usable.
//
// It hands each view model what that view shows and does: the dictation's
// status, the settings, the permissions, and the coordinator's actions as
// callbacks.

#include "ui/CleanupAvailability.h"
#include "windowing/WindowManagerHints.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

class QQmlEngine;
class QSystemTrayIcon;

namespace tolka {

class LoginItemService;
class MenuBarWindow;
class RecentDictations;
class RecentDictationsViewModel;
class SettingsWindow;
class TolkaCoordinator;

class DesktopShell : public QObject {
    Q_OBJECT

public:
    struct Services {
        CleanupAvailability cleanupAvailability;
        std::unique_ptr<LoginItemService> loginItems;
        ApplyWindowHints applyWindowHints;
        RecentDictations *recentDictations = nullptr;
    };

    DesktopShell(TolkaCoordinator &coordinator, QQmlEngine &engine, Services services, QObject *parent = nullptr);
    ~DesktopShell() override;

    // Shows the tray item, or the standalone window when there is no tray.
    void start();

private:
    void updateTrayIcon();
    QCoro::Task<> pasteThenReturn(QString text, bool showAgain);
    void openSettings();

    TolkaCoordinator &m_coordinator;
    QQmlEngine &m_engine;
    Services m_services;
    std::unique_ptr<SettingsWindow> m_settings;
    std::unique_ptr<RecentDictationsViewModel> m_recent;
    std::unique_ptr<MenuBarWindow> m_menuBar;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace tolka
