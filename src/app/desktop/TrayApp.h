// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The desktop app's shell: the tray item whose symbol follows the dictation
// state, the popup it opens, and the settings window. Without a tray the
// popup is shown as a small window of its own, so the app stays usable.
// Each window is made when it is first shown: the tray icon alone needs no
// QML.
//
// It hands each view model what that view shows and does: the dictation's
// status, the settings, the readiness facts, and the coordinator's actions
// as callbacks.

#include "hotkey/HotkeyUsability.h"
#include "ui/CleanupAvailability.h"
#include "ui/ViewEngine.h"
#include "ui/TrayPopupPresentation.h"
#include "windowing/WindowManagerHints.h"

#include <QCoroTask>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QKeyEvent;
class QSystemTrayIcon;

namespace tolka {

class AutostartService;
class ReadinessManager;
class TolkaSettings;
class TrayPopupWindow;
class RecentDictations;
class RecentDictationsViewModel;
class SettingsWindow;
class TolkaCoordinator;

class TrayApp : public QObject {
    Q_OBJECT

public:
    struct Services {
        CleanupAvailability cleanupAvailability;
        std::unique_ptr<AutostartService> autostart;
        ApplyWindowHints applyWindowHints;
        // Whether the named hotkey can work on this session; empty: it can.
        std::function<HotkeyUsability(const QString &)> hotkeyUsability;
        // Names a key pressed in the settings window for the hotkey setting.
        std::function<QString(const QKeyEvent &)> keyName;
        // The settings name another hotkey (chosen in Settings, or the file
        // edited): the key source is to watch that key from now on.
        std::function<void(const QString &)> hotkeyChanged;
        RecentDictations *recentDictations = nullptr;
        // How the hotkey reaches Tolka in this session; empty: hold or
        // double tap.
        std::function<HotkeyGestures()> hotkeyGestures;
    };

    TrayApp(TolkaCoordinator &coordinator, TolkaSettings &settings, ReadinessManager &readiness,
            ViewEngineSource engine, Services services, QObject *parent = nullptr);
    ~TrayApp() override;

    // Shows the tray item, or the standalone window when there is no tray.
    // On the first run the popup opens once by itself, so the user sees
    // where Tolka lives.
    void start(bool firstRun = false);
    // Shows the window and raises it: what a second start of the app asks.
    void showWindow();
    // A setting that could not be saved outside the Settings window, told
    // where the user looks: a notification from the tray icon, when there
    // is one.
    void reportSaveFailure(const QString &reason);

private:
    void updateTrayIcon();
    QCoro::Task<> pasteThenReturn(QString text, bool showAgain);
    void openSettings();
    void chooseHotkey();
    void checkHotkey();
    void showPopupAtTrayIcon(int attemptsLeft, QRect previous = {});
    // The popup, made at its first show: a popup beside the tray icon when
    // start() has made the icon, the standalone window otherwise.
    TrayPopupWindow &trayPopup();

    TolkaCoordinator &m_coordinator;
    TolkaSettings &m_settingsStore;
    ReadinessManager &m_readiness;
    ViewEngineSource m_engine;
    Services m_services;
    // What the popup's header says about the hotkey, kept here while the
    // popup has not been made yet.
    HotkeyUsability m_hotkeyUsability;
    std::unique_ptr<SettingsWindow> m_settings;
    std::unique_ptr<RecentDictationsViewModel> m_recent;
    std::unique_ptr<TrayPopupWindow> m_trayPopup;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QString m_hotkeyName;
};

} // namespace tolka
