// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The recording card: a borderless window that never takes the focus, stays
// above other windows, is on every workspace and has no taskbar entry. It is
// made at the first show and kept; each show places it again on the screen
// under the pointer.

#include "dictation/OverlayPresenter.h"
#include "ui/DictationStatus.h"
#include "ui/ViewEngine.h"
#include "windowing/WindowManagerHints.h"

#include <QRect>
#include <QSizeF>

#include <optional>

#include <memory>

class QQmlEngine;
class QQuickView;

namespace tolka {

class RecordingOverlayViewModel;

class RecordingOverlayController final : public OverlayPresenter {
public:
    RecordingOverlayController(DictationStatus status, QQmlEngine &engine, ApplyWindowHints applyHints);
    // The engine is asked for at the first show.
    RecordingOverlayController(DictationStatus status, ViewEngineSource engine, ApplyWindowHints applyHints);
    ~RecordingOverlayController() override;

    void show() override;
    void hide() override;

    // Absent until the first show.
    QQuickView *panel() const { return m_panel.get(); }

private:
    void positionPanel();
    QSizeF fittingSize() const;
    void followContent();

    DictationStatus m_status;
    ViewEngineSource m_engine;
    ApplyWindowHints m_applyHints;
    std::unique_ptr<RecordingOverlayViewModel> m_viewModel;
    std::unique_ptr<QQuickView> m_panel;
    // The available area of the screen the last show() chose.
    std::optional<QRect> m_available;
};

} // namespace tolka
