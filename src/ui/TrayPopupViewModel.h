// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The tray popup's view model: every value TrayPopupView shows, derived from
// the dictation's status, the permissions and the settings each time one of
// them changes, and the popup's actions.

#include "ui/DictationStatus.h"
#include "ui/TrayPopupPresentation.h"
#include "ui/RecentDictationsViewModel.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tolka {

class ReadinessManager;
class TolkaSettings;

// The popup's sizes, in device-independent pixels, and opacities.
class TrayPopupLayout {
    Q_GADGET
    QML_VALUE_TYPE(trayPopupLayout)
    Q_PROPERTY(qreal contentWidth MEMBER contentWidth CONSTANT)
    Q_PROPERTY(qreal windowRadius MEMBER windowRadius CONSTANT)
    Q_PROPERTY(qreal windowBorderWidth MEMBER windowBorderWidth CONSTANT)
    Q_PROPERTY(qreal windowBorderOpacity MEMBER windowBorderOpacity CONSTANT)
    Q_PROPERTY(qreal contentPadding MEMBER contentPadding CONSTANT)
    Q_PROPERTY(qreal headerSpacing MEMBER headerSpacing CONSTANT)
    Q_PROPERTY(qreal headerHorizontalPadding MEMBER headerHorizontalPadding CONSTANT)
    Q_PROPERTY(qreal headerVerticalPadding MEMBER headerVerticalPadding CONSTANT)
    Q_PROPERTY(qreal statusIconSize MEMBER statusIconSize CONSTANT)
    Q_PROPERTY(qreal statusIconFillOpacity MEMBER statusIconFillOpacity CONSTANT)
    Q_PROPERTY(qreal statusSymbolSize MEMBER statusSymbolSize CONSTANT)
    Q_PROPERTY(qreal titleSpacing MEMBER titleSpacing CONSTANT)
    Q_PROPERTY(qreal titleSize MEMBER titleSize CONSTANT)
    Q_PROPERTY(qreal subtitleSize MEMBER subtitleSize CONSTANT)
    Q_PROPERTY(qreal transcriptSize MEMBER transcriptSize CONSTANT)
    Q_PROPERTY(int transcriptMaxLines MEMBER transcriptMaxLines CONSTANT)
    Q_PROPERTY(qreal transcriptPadding MEMBER transcriptPadding CONSTANT)
    Q_PROPERTY(qreal transcriptBackgroundOpacity MEMBER transcriptBackgroundOpacity CONSTANT)
    Q_PROPERTY(qreal transcriptRadius MEMBER transcriptRadius CONSTANT)
    Q_PROPERTY(qreal transcriptTopGap MEMBER transcriptTopGap CONSTANT)
    Q_PROPERTY(qreal dividerGap MEMBER dividerGap CONSTANT)
    Q_PROPERTY(qreal permissionSpacing MEMBER permissionSpacing CONSTANT)
    Q_PROPERTY(qreal permissionTextSize MEMBER permissionTextSize CONSTANT)
    Q_PROPERTY(qreal permissionPadding MEMBER permissionPadding CONSTANT)
    Q_PROPERTY(qreal permissionBackgroundOpacity MEMBER permissionBackgroundOpacity CONSTANT)
    Q_PROPERTY(qreal permissionRadius MEMBER permissionRadius CONSTANT)
    Q_PROPERTY(qreal permissionBottomGap MEMBER permissionBottomGap CONSTANT)
    Q_PROPERTY(qreal buttonSpacing MEMBER buttonSpacing CONSTANT)
    Q_PROPERTY(qreal buttonSymbolSize MEMBER buttonSymbolSize CONSTANT)
    Q_PROPERTY(qreal buttonLabelSize MEMBER buttonLabelSize CONSTANT)
    Q_PROPERTY(qreal buttonHorizontalPadding MEMBER buttonHorizontalPadding CONSTANT)
    Q_PROPERTY(qreal buttonVerticalPadding MEMBER buttonVerticalPadding CONSTANT)
    Q_PROPERTY(qreal buttonRadius MEMBER buttonRadius CONSTANT)
    Q_PROPERTY(qreal buttonBottomGap MEMBER buttonBottomGap CONSTANT)
    Q_PROPERTY(qreal rowsSpacing MEMBER rowsSpacing CONSTANT)
    Q_PROPERTY(qreal rowSpacing MEMBER rowSpacing CONSTANT)
    Q_PROPERTY(qreal rowSymbolWidth MEMBER rowSymbolWidth CONSTANT)
    Q_PROPERTY(qreal rowSymbolSize MEMBER rowSymbolSize CONSTANT)
    Q_PROPERTY(qreal rowTitleSize MEMBER rowTitleSize CONSTANT)
    Q_PROPERTY(qreal rowMinimumGap MEMBER rowMinimumGap CONSTANT)
    Q_PROPERTY(qreal rowHintSize MEMBER rowHintSize CONSTANT)
    Q_PROPERTY(qreal rowHorizontalPadding MEMBER rowHorizontalPadding CONSTANT)
    Q_PROPERTY(qreal rowVerticalPadding MEMBER rowVerticalPadding CONSTANT)
    Q_PROPERTY(qreal rowHoverOpacity MEMBER rowHoverOpacity CONSTANT)
    Q_PROPERTY(qreal rowRadius MEMBER rowRadius CONSTANT)
    Q_PROPERTY(int pulseDuration MEMBER pulseDuration CONSTANT)
    Q_PROPERTY(qreal pulseOpacity MEMBER pulseOpacity CONSTANT)

public:
    qreal contentWidth = 280;
    // The popup's frame: rounded corners and a line around them, which is
    // what sets it off from a window of the same colour behind it.
    qreal windowRadius = 10;
    qreal windowBorderWidth = 1;
    qreal windowBorderOpacity = 0.25;
    qreal contentPadding = 10;
    qreal headerSpacing = 10;
    qreal headerHorizontalPadding = 4;
    qreal headerVerticalPadding = 2;
    qreal statusIconSize = 30;
    qreal statusIconFillOpacity = 0.15;
    qreal statusSymbolSize = 13;
    qreal titleSpacing = 1;
    qreal titleSize = 13;
    qreal subtitleSize = 11;
    qreal transcriptSize = 12;
    int transcriptMaxLines = 3;
    qreal transcriptPadding = 8;
    qreal transcriptBackgroundOpacity = 0.06;
    qreal transcriptRadius = 8;
    qreal transcriptTopGap = 8;
    qreal dividerGap = 8;
    qreal permissionSpacing = 6;
    qreal permissionTextSize = 11;
    qreal permissionPadding = 9;
    qreal permissionBackgroundOpacity = 0.12;
    qreal permissionRadius = 8;
    qreal permissionBottomGap = 8;
    qreal buttonSpacing = 6;
    qreal buttonSymbolSize = 12;
    qreal buttonLabelSize = 13;
    qreal buttonHorizontalPadding = 10;
    qreal buttonVerticalPadding = 7;
    qreal buttonRadius = 7;
    qreal buttonBottomGap = 8;
    qreal rowsSpacing = 1;
    qreal rowSpacing = 8;
    qreal rowSymbolWidth = 14;
    qreal rowSymbolSize = 13;
    qreal rowTitleSize = 13;
    qreal rowMinimumGap = 12;
    qreal rowHintSize = 11;
    qreal rowHorizontalPadding = 8;
    qreal rowVerticalPadding = 5;
    qreal rowHoverOpacity = 0.08;
    qreal rowRadius = 6;
    // One fade out and back in, in milliseconds, and its lowest opacity.
    int pulseDuration = 1000;
    qreal pulseOpacity = 0.35;
};

// One of the popup's two rows.
class MenuRowModel {
    Q_GADGET
    QML_VALUE_TYPE(menuRowModel)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString systemImage MEMBER systemImage CONSTANT)
    Q_PROPERTY(QString shortcutHint MEMBER shortcutHint CONSTANT)
    // A key sequence in Qt's portable text form; empty for no shortcut.
    Q_PROPERTY(QString shortcut MEMBER shortcut CONSTANT)

public:
    QString title;
    QString systemImage;
    QString shortcutHint;
    QString shortcut;
};

class TrayPopupViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop shell")
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(bool symbolPulses READ symbolPulses NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(bool hasStatusSubtitle READ hasStatusSubtitle NOTIFY changed)
    Q_PROPERTY(QString statusSubtitle READ statusSubtitle NOTIFY changed)
    Q_PROPERTY(bool showsLiveTranscript READ showsLiveTranscript NOTIFY changed)
    Q_PROPERTY(QString liveTranscript READ liveTranscript NOTIFY changed)
    Q_PROPERTY(bool showsPermissionBox READ showsPermissionBox NOTIFY changed)
    Q_PROPERTY(QStringList missingPermissions READ missingPermissions NOTIFY changed)
    Q_PROPERTY(QString primarySymbol READ primarySymbol NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(QColor primaryColor READ primaryColor NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(qreal primaryOpacity READ primaryOpacity NOTIFY changed)
    Q_PROPERTY(QString grantPermissionsTitle READ grantPermissionsTitle CONSTANT)
    Q_PROPERTY(bool offersHotkeyChoice READ offersHotkeyChoice NOTIFY changed)
    Q_PROPERTY(QString chooseHotkeyTitle READ chooseHotkeyTitle CONSTANT)
    Q_PROPERTY(QString permissionSymbol READ permissionSymbol NOTIFY changed)
    Q_PROPERTY(tolka::MenuRowModel settingsRow READ settingsRow CONSTANT)
    Q_PROPERTY(tolka::MenuRowModel quitRow READ quitRow CONSTANT)
    Q_PROPERTY(tolka::TrayPopupLayout layout READ layout CONSTANT)
    // The "Recent dictations" section; none until the shell provides it.
    Q_PROPERTY(tolka::RecentDictationsViewModel *recent READ recent NOTIFY recentChanged)

public:
    struct Actions {
        // The main button's two ends.
        std::function<void()> startRecording;
        std::function<void()> stopRecording;
        // Asks for the missing permissions in the background.
        std::function<void()> requestPermissions;
        // Opens the settings window, or brings it to the front.
        std::function<void()> openSettings;
        // Opens the settings window at the hotkey, waiting for a key.
        std::function<void()> chooseHotkey;
        std::function<void()> quit;
    };

    TrayPopupViewModel(DictationStatus status, TolkaSettings &settings, ReadinessManager &permissions, Actions actions,
                       QObject *parent = nullptr);

    QColor statusColor() const;
    QString statusSymbol() const { return status().symbol; }
    bool symbolPulses() const { return status().pulses; }
    QString statusTitle() const { return status().title; }
    bool hasStatusSubtitle() const { return status().subtitle.has_value(); }
    QString statusSubtitle() const { return status().subtitle.value_or(QString()); }
    bool showsLiveTranscript() const;
    QString liveTranscript() const;
    bool showsPermissionBox() const { return !permissions().allGranted(); }
    QStringList missingPermissions() const { return tolka::missingPermissions(permissions()); }
    QString primarySymbol() const { return primaryButton().symbol; }
    QString primaryLabel() const { return primaryButton().label; }
    QColor primaryColor() const { return colorFor(primaryButton().background); }
    bool primaryEnabled() const { return primaryButton().enabled; }
    qreal primaryOpacity() const { return primaryButton().opacity; }
    QString grantPermissionsTitle() const { return trayPopupTexts::grantPermissions(); }
    bool offersHotkeyChoice() const { return tolka::offersHotkeyChoice(m_status.state(), m_hotkey); }
    QString chooseHotkeyTitle() const { return trayPopupTexts::chooseHotkey(); }
    // What the platform found of the hotkey the settings name.
    void setHotkeyUsability(const HotkeyUsability &hotkey);
    const HotkeyUsability &hotkeyUsability() const { return m_hotkey; }
    // How the hotkey reaches Tolka in this session, asked at every redraw
    // (the desktop may say so only after start); unset: hold or double tap.
    void setHotkeyGestures(std::function<HotkeyGestures()> gestures) { m_gestures = std::move(gestures); }
    QString permissionSymbol() const { return tolka::permissionSymbol(permissions()); }
    MenuRowModel settingsRow() const;
    MenuRowModel quitRow() const;
    TrayPopupLayout layout() const { return {}; }
    RecentDictationsViewModel *recent() const { return m_recent; }
    void setRecent(RecentDictationsViewModel *recent);

    StatusPresentation status() const;
    PrimaryButtonPresentation primaryButton() const;

    // The main button: stops a recording, starts one when idle or after a
    // failure, and does nothing while a dictation is being finished.
    Q_INVOKABLE void performPrimaryAction();
    // Asks for the permissions in the background and returns at once.
    Q_INVOKABLE void grantPermissions();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void chooseHotkey();
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void changed();
    void recentChanged();

private:
    PermissionSnapshot permissions() const;
    static void run(const std::function<void()> &action);

    DictationStatus m_status;
    TolkaSettings &m_settings;
    ReadinessManager &m_permissions;
    Actions m_actions;
    HotkeyUsability m_hotkey;
    RecentDictationsViewModel *m_recent = nullptr;
    std::function<HotkeyGestures()> m_gestures;
};

} // namespace tolka
