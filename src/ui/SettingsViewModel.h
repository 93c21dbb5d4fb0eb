// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The settings window's view models: the frame, which knows which tab is
// shown while the window is open, and one model per tab.
//
// A tab counts as shown while the window is open with that tab selected.
// The Privacy tab re-reads the permissions each time it becomes shown.
//
// The launch-at-login switch shows the autostart entry's own state, read again
// each time the General tab becomes shown, so an entry the desktop switched
// off or someone removed shows as off. Only the user flipping the switch
// registers or unregisters it, never the tab appearing; afterwards the
// switch shows what the autostart entry says, whether or not the change took.
//
// A setting that could not be saved keeps its stored value, and the tab
// where the user changed it shows why on an error line in the control's
// group, until that group next saves or the window closes.

#include "ui/CleanupAvailability.h"
#include "ui/SettingsRules.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tolka {

class AutostartService;
class ReadinessManager;
class TolkaSettings;

// The error line's text for a failure's reason.
QString couldNotSaveMessage(const QString &reason);

class SettingsLayout {
    Q_GADGET
    QML_VALUE_TYPE(settingsLayout)
    Q_PROPERTY(qreal width MEMBER width CONSTANT)
    Q_PROPERTY(qreal height MEMBER height CONSTANT)
    Q_PROPERTY(qreal padding MEMBER padding CONSTANT)
    Q_PROPERTY(qreal tabSymbolSize MEMBER tabSymbolSize CONSTANT)
    Q_PROPERTY(qreal tabBarMargin MEMBER tabBarMargin CONSTANT)
    Q_PROPERTY(qreal tabSpacing MEMBER tabSpacing CONSTANT)
    Q_PROPERTY(qreal tabMinimumWidth MEMBER tabMinimumWidth CONSTANT)
    Q_PROPERTY(qreal tabPadding MEMBER tabPadding CONSTANT)
    Q_PROPERTY(qreal tabIconSpacing MEMBER tabIconSpacing CONSTANT)
    Q_PROPERTY(qreal tabSelectedOpacity MEMBER tabSelectedOpacity CONSTANT)
    Q_PROPERTY(qreal tabHoverOpacity MEMBER tabHoverOpacity CONSTANT)
    Q_PROPERTY(qreal sectionSpacing MEMBER sectionSpacing CONSTANT)
    Q_PROPERTY(qreal rowSpacing MEMBER rowSpacing CONSTANT)
    Q_PROPERTY(qreal groupRadius MEMBER groupRadius CONSTANT)
    Q_PROPERTY(qreal groupPadding MEMBER groupPadding CONSTANT)
    Q_PROPERTY(qreal commandSpacing MEMBER commandSpacing CONSTANT)
    Q_PROPERTY(qreal dictionarySpacing MEMBER dictionarySpacing CONSTANT)
    Q_PROPERTY(qreal privacySpacing MEMBER privacySpacing CONSTANT)
    Q_PROPERTY(qreal controlSpacing MEMBER controlSpacing CONSTANT)

public:
    qreal width = 440;
    qreal height = 360;
    qreal padding = 16;
    qreal tabSymbolSize = 20;
    qreal tabBarMargin = 4;
    qreal tabSpacing = 2;
    qreal tabMinimumWidth = 72;
    qreal tabPadding = 4;
    qreal tabIconSpacing = 1;
    qreal tabSelectedOpacity = 0.1;
    qreal tabHoverOpacity = 0.05;
    qreal sectionSpacing = 14;
    qreal rowSpacing = 6;
    qreal groupRadius = 8;
    qreal groupPadding = 10;
    qreal commandSpacing = 2;
    qreal dictionarySpacing = 8;
    qreal privacySpacing = 16;
    qreal controlSpacing = 8;
};

class GeneralSettingsTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window")
    Q_PROPERTY(QString hotkeyDisplayName READ hotkeyDisplayName NOTIFY changed)
    // "Change…" was pressed: the next key becomes the hotkey.
    Q_PROPERTY(bool capturingHotkey READ capturingHotkey NOTIFY changed)
    Q_PROPERTY(QString hotkeyError READ hotkeyError NOTIFY changed)
    Q_PROPERTY(bool aiCleanupEnabled READ aiCleanupEnabled WRITE setAiCleanupEnabled NOTIFY changed)
    Q_PROPERTY(bool conciseTextEnabled READ conciseTextEnabled WRITE setConciseTextEnabled NOTIFY changed)
    // Concise text and tone only apply to the language-model rewrite.
    Q_PROPERTY(bool rewriteOptionsEnabled READ aiCleanupEnabled NOTIFY changed)
    Q_PROPERTY(int toneIndex READ toneIndex WRITE setToneIndex NOTIFY changed)
    Q_PROPERTY(QStringList toneLabels READ toneLabels CONSTANT)
    Q_PROPERTY(bool showsAvailabilityWarning READ showsAvailabilityWarning NOTIFY changed)
    Q_PROPERTY(QString availabilityMessage READ availabilityMessage NOTIFY changed)
    Q_PROPERTY(bool autostart READ autostart WRITE setAutostart NOTIFY changed)
    // Empty while there is nothing to report.
    Q_PROPERTY(QString cleanupError READ cleanupError NOTIFY changed)
    Q_PROPERTY(QString startupError READ startupError NOTIFY changed)

public:
    GeneralSettingsTabModel(TolkaSettings &settings, CleanupAvailability availability, AutostartService &autostart,
                            QObject *parent = nullptr);

    QString hotkeyDisplayName() const;
    bool capturingHotkey() const { return m_capturingHotkey; }
    QString hotkeyError() const { return m_hotkeyError; }
    // Waits for the next key; the window hands it to takeHotkey().
    Q_INVOKABLE void beginHotkeyCapture();
    Q_INVOKABLE void cancelHotkeyCapture();
    // The key pressed while capturing, by its name; a key without a name
    // is refused and the capture goes on.
    void takeHotkey(const QString &name);
    bool aiCleanupEnabled() const;
    void setAiCleanupEnabled(bool value);
    bool conciseTextEnabled() const;
    void setConciseTextEnabled(bool value);
    int toneIndex() const;
    void setToneIndex(int index);
    QStringList toneLabels() const;
    bool showsAvailabilityWarning() const { return m_availabilityMessage.has_value(); }
    QString availabilityMessage() const { return m_availabilityMessage.value_or(QString()); }
    bool autostart() const { return m_autostart; }
    void setAutostart(bool value);
    QString cleanupError() const { return m_cleanupError; }
    QString startupError() const { return m_startupError; }

    void setShown(bool shown);
    // The window closed: its error lines were about what the user just did.
    void clearErrors();
    // Asks the cleanup service again; the warning follows its answer.
    void probeAvailability();

Q_SIGNALS:
    void changed();

private:
    void readAvailability();
    void readAutostart();
    void reportCleanup(const std::optional<QString> &failure);

    TolkaSettings &m_settings;
    CleanupAvailability m_availability;
    AutostartService &m_autostartService;
    std::optional<QString> m_availabilityMessage;
    bool m_shown = false;
    bool m_autostart = false;
    QString m_cleanupError;
    QString m_startupError;
    bool m_capturingHotkey = false;
    QString m_hotkeyError;
};

class DictionarySettingsTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window")
    Q_PROPERTY(QString newWord READ newWord WRITE setNewWord NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(QStringList words READ words NOTIFY changed)
    Q_PROPERTY(QList<int> selectedRows READ selectedRows NOTIFY changed)
    // Empty while there is nothing to report.
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)

public:
    explicit DictionarySettingsTabModel(TolkaSettings &settings, QObject *parent = nullptr);

    QString newWord() const { return m_newWord; }
    void setNewWord(const QString &text);
    bool canAdd() const { return canAddWord(m_newWord); }
    QStringList words() const;
    QList<int> selectedRows() const { return m_selectedRows; }
    QString saveError() const { return m_saveError; }

    // Hands the field's text to the settings store as typed, which trims it
    // and drops it when empty or already listed; the field empties either way.
    Q_INVOKABLE void addWord();
    // Positions refer to the list before the removal.
    Q_INVOKABLE void deleteWords(const QList<int> &offsets);

    // A click selects the row alone; with extend, it toggles the row in the
    // selection.
    Q_INVOKABLE void selectRow(int row, bool extend);
    Q_INVOKABLE bool isSelected(int row) const { return m_selectedRows.contains(row); }
    // The context menu acts on the selection when the row is part of it, and
    // on the row alone otherwise.
    Q_INVOKABLE void prepareContextMenu(int row);
    Q_INVOKABLE void deleteSelection();
    void reset();

Q_SIGNALS:
    void changed();

private:
    void report(const std::optional<QString> &failure);

    TolkaSettings &m_settings;
    QString m_newWord;
    QList<int> m_selectedRows;
    QString m_saveError;
};

class PrivacySettingsTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window")
    // Each row: title, granted, the symbol and colour of its status, whether
    // it shows "Open Settings…", and the note shown instead.
    Q_PROPERTY(QVariantList permissionRows READ permissionRowsForView NOTIFY changed)
    // Why "Open Settings…" opened nothing; empty otherwise.
    Q_PROPERTY(QString openSettingsProblem READ openSettingsProblem NOTIFY changed)
    // Recent dictations kept in a file across restarts.
    Q_PROPERTY(bool keepHistory READ keepHistory WRITE setKeepHistory NOTIFY changed)
    Q_PROPERTY(QString keepHistoryError READ keepHistoryError NOTIFY changed)

public:
    PrivacySettingsTabModel(ReadinessManager &permissions, TolkaSettings &settings, QObject *parent = nullptr);

    bool keepHistory() const;
    void setKeepHistory(bool value);
    QString keepHistoryError() const { return m_keepHistoryError; }

    QList<PermissionRow> rows() const;
    QVariantList permissionRowsForView() const;
    // Opens the settings for the row; it never asks for the permission.
    Q_INVOKABLE void openSettings(int row);
    QString openSettingsProblem() const { return m_openSettingsProblem; }
    void setShown(bool shown);

Q_SIGNALS:
    void changed();

private:
    ReadinessManager &m_permissions;
    TolkaSettings &m_settings;
    bool m_shown = false;
    QString m_openSettingsProblem;
    QString m_keepHistoryError;
};

class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window")
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged)
    Q_PROPERTY(tolka::GeneralSettingsTabModel *general READ general CONSTANT)
    Q_PROPERTY(tolka::DictionarySettingsTabModel *dictionary READ dictionary CONSTANT)
    Q_PROPERTY(tolka::PrivacySettingsTabModel *privacy READ privacy CONSTANT)
    Q_PROPERTY(tolka::SettingsLayout layout READ layout CONSTANT)

public:
    enum Tab { GeneralTab, DictionaryTab, PrivacyTab };
    Q_ENUM(Tab)

    SettingsViewModel(TolkaSettings &settings, ReadinessManager &permissions, CleanupAvailability availability,
                      AutostartService &autostart, QObject *parent = nullptr);

    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    GeneralSettingsTabModel *general() { return &m_general; }
    DictionarySettingsTabModel *dictionary() { return &m_dictionary; }
    PrivacySettingsTabModel *privacy() { return &m_privacy; }
    SettingsLayout layout() const { return {}; }

    // The window opened (true) or closed (false).
    void setWindowShown(bool shown);

Q_SIGNALS:
    void currentTabChanged();

private:
    void updateShownTabs();

    GeneralSettingsTabModel m_general;
    DictionarySettingsTabModel m_dictionary;
    PrivacySettingsTabModel m_privacy;
    int m_currentTab = GeneralTab;
    bool m_windowShown = false;
};

} // namespace tolka
