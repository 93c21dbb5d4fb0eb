// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The window TrayPopupView lives in. Under a tray icon it is a frameless popup
// with rounded corners that opens next to the icon and closes when it loses
// the focus; each time its content grows or shrinks it is placed again from
// the icon, so it stays whole on that screen and grows away from the panel.
// Without a tray it is a small titled window that stays up, and closing it
// quits the app, since it is then the app's only way in.

#include "ui/TrayPopupViewModel.h"
#include "ui/WindowPlacement.h"
#include "windowing/WindowManagerHints.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRect>

#include <memory>

class QQmlEngine;
class QQuickView;

namespace tolka {

class TrayPopupWindow : public QObject {
    Q_OBJECT

public:
    enum class Mode { Popup, Standalone };

    TrayPopupWindow(DictationStatus status, TolkaSettings &settings, ReadinessManager &permissions, QQmlEngine &engine,
                    TrayPopupViewModel::Actions actions, const ApplyWindowHints &applyHints, Mode mode,
                    QObject *parent = nullptr);
    ~TrayPopupWindow() override;

    // Opens the popup next to the anchor (the pointer when the anchor is
    // empty), or closes it when it is open.
    void toggle(const QRect &anchor);
    void showAt(const QRect &anchor);
    void hide();

    QQuickView &window() { return *m_window; }
    TrayPopupViewModel &viewModel() { return m_viewModel; }

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void place();

    Mode m_mode;
    TrayPopupViewModel m_viewModel;
    std::unique_ptr<QQuickView> m_window;
    QElapsedTimer m_sinceFocusLoss;
    // Where the open popup belongs; absent while it is closed.
    QRect m_anchor;
    std::optional<ScreenArea> m_screen;
};

} // namespace tolka
