#pragma once

// The settings window: SettingsView in a fixed 440 × 360 window, made once
// and kept; closing it only hides it.

#include "ui/SettingsViewModel.h"
#include "windowing/WindowManagerHints.h"

#include <QObject>

#include <memory>

class QQmlEngine;
class QQuickView;

namespace tolka {

class SettingsWindow : public QObject {
    Q_OBJECT

public:
    SettingsWindow(TolkaSettings &settings, PermissionsManager &permissions, QQmlEngine &engine,
                   CleanupAvailability availability, LoginItemService &loginItems, const ApplyWindowHints &applyHints,
                   QObject *parent = nullptr);
    ~SettingsWindow() override;

    // Opens the window or brings it forward, and gives it the focus.
    void present();

    QQuickView &window() { return *m_window; }
    SettingsViewModel &viewModel() { return m_viewModel; }

private:
    SettingsViewModel m_viewModel;
    std::unique_ptr<QQuickView> m_window;
};

} // namespace tolka
