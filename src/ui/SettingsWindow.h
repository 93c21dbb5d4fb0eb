// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The settings window: SettingsView in a fixed 440 × 360 window, made once
// and kept; closing it only hides it. While the General tab waits for a new
// hotkey, the window takes the next key press itself, before any control
// sees it: Escape cancels, any other key is named by the key namer and
// stored.

#include "ui/SettingsViewModel.h"
#include "windowing/WindowManagerHints.h"

#include <QObject>

#include <functional>

#include <memory>

class QKeyEvent;
class QQmlEngine;
class QQuickView;

namespace tolka {

class SettingsWindow : public QObject {
    Q_OBJECT

public:
    SettingsWindow(TolkaSettings &settings, ReadinessManager &permissions, QQmlEngine &engine,
                   CleanupAvailability availability, AutostartService &autostart, const ApplyWindowHints &applyHints,
                   QObject *parent = nullptr);
    ~SettingsWindow() override;

    // Names a key press by the key it carries, for the hotkey setting, as
    // the platform's key source knows keys. Empty: a key the platform
    // cannot watch.
    using KeyNamer = std::function<QString(const QKeyEvent &)>;
    void setKeyNamer(KeyNamer namer) { m_keyNamer = std::move(namer); }

    // Opens the window or brings it forward, and gives it the focus.
    void present();
    // Opens it at the hotkey row, waiting for the new key.
    void presentHotkeyChoice();

    QQuickView &window() { return *m_window; }
    SettingsViewModel &viewModel() { return m_viewModel; }

private:
    bool eventFilter(QObject *watched, QEvent *event) override;

    SettingsViewModel m_viewModel;
    KeyNamer m_keyNamer;
    std::unique_ptr<QQuickView> m_window;
};

} // namespace tolka
