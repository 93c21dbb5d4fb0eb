// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/SettingsViewModel.h"

#include "settings/TolkaSettings.h"
#include "readiness/ReadinessManager.h"
#include "ui/ChangeRelay.h"
#include "settings/AutostartService.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>

namespace tolka {

// Connects the settings window to the settings store, the autostart entry and the permission
// checks. A setter passes the value on and turns a returned failure reason into an error line,
// while the getters for stored settings ask the store each time, so the controls show what it
// holds. SettingsViewModel tracks the window and the selected tab and tells the General and
// Privacy tabs when they become shown or hidden, which is when they read outside state again. The
// store and services are held by reference and must outlive these models.
QString couldNotSaveMessage(const QString &reason)
{
    return QCoreApplication::translate("Settings", "Could not save the setting: %1").arg(reason);
}

GeneralSettingsTabModel::GeneralSettingsTabModel(TolkaSettings &settings, CleanupAvailability availability,
                                                 AutostartService &autostart, QObject *parent)
    : QObject(parent), m_settings(settings), m_availability(std::move(availability)), m_autostartService(autostart)
{
    relayPropertyChanges(m_settings, *this);
    // The availability is read again whenever the tab would redraw.
    connect(&m_settings, &TolkaSettings::changed, this, &GeneralSettingsTabModel::readAvailability);
    // The connection above covers only later changes, so the first values are read here.
    readAvailability();
    readAutostart();
}

QString GeneralSettingsTabModel::hotkeyDisplayName() const
{
    return m_settings.hotkeyDisplayName();
}

void GeneralSettingsTabModel::beginHotkeyCapture()
{
    m_capturingHotkey = true;
    // An error from an earlier attempt would otherwise stay beside the new prompt.
    m_hotkeyError.clear();
    Q_EMIT changed();
}

void GeneralSettingsTabModel::cancelHotkeyCapture()
{
    if (!m_capturingHotkey)
        return;
    m_capturingHotkey = false;
    Q_EMIT changed();
}

void GeneralSettingsTabModel::takeHotkey(const QString &name)
{
    // A key that arrives after the capture was cancelled or completed must not replace the hotkey.
    if (!m_capturingHotkey)
        return;
    if (name.isEmpty()) {
        m_hotkeyError = tr("That key has no name Tolka can watch; press another.");
        Q_EMIT changed();
        return;
    }
    // The capture ends before the save, so a failed save ends it too and the user has to begin
    // again to retry.
    m_capturingHotkey = false;
    const std::optional<QString> failure = m_settings.setHotkeyDisplayName(name);
    m_hotkeyError = failure ? couldNotSaveMessage(*failure) : QString();
    Q_EMIT changed();
}

bool GeneralSettingsTabModel::aiCleanupEnabled() const
{
    return m_settings.aiCleanupEnabled();
}

void GeneralSettingsTabModel::setAiCleanupEnabled(bool value)
{
    reportCleanup(m_settings.setAiCleanupEnabled(value));
}

bool GeneralSettingsTabModel::conciseTextEnabled() const
{
    return m_settings.conciseTextEnabled();
}

void GeneralSettingsTabModel::setConciseTextEnabled(bool value)
{
    // A dimmed switch keeps its value.
    if (aiCleanupEnabled())
        reportCleanup(m_settings.setConciseTextEnabled(value));
}

int GeneralSettingsTabModel::toneIndex() const
{
    // The index is a position in allTextTones(), the same order toneLabels() uses. A tone missing
    // from that list gives -1, which means no selection.
    return int(allTextTones().indexOf(m_settings.textTone()));
}

void GeneralSettingsTabModel::setToneIndex(int index)
{
    const QList<TextTone> tones = allTextTones();
    // Like concise text, the tone is left alone while cleanup is off. An index outside the list,
    // such as -1, is ignored.
    if (aiCleanupEnabled() && index >= 0 && index < tones.size())
        reportCleanup(m_settings.setTextTone(tones[index]));
}

QStringList GeneralSettingsTabModel::toneLabels() const
{
    QStringList labels;
    for (TextTone tone : allTextTones())
        labels << toneLabel(tone);
    return labels;
}

void GeneralSettingsTabModel::setAutostart(bool value)
{
    const std::optional<QString> failure = updateAutostart(value, m_autostartService);
    m_startupError = failure ? couldNotSaveMessage(*failure) : QString();
    // The entry is read back instead of assuming the requested value took effect.
    readAutostart();
    // Also when nothing changed: the switch the user flipped shows the
    // autostart entry's state again.
    Q_EMIT changed();
}

void GeneralSettingsTabModel::readAutostart()
{
    const bool enabled = m_autostartService.isEnabled();
    if (enabled == m_autostart)
        return;
    m_autostart = enabled;
    Q_EMIT changed();
}

void GeneralSettingsTabModel::reportCleanup(const std::optional<QString> &failure)
{
    // Cleanup, concise text and tone share this line, so a successful save of one also removes an
    // error left by another.
    m_cleanupError = failure ? couldNotSaveMessage(*failure) : QString();
    Q_EMIT changed();
}

void GeneralSettingsTabModel::clearErrors()
{
    m_cleanupError.clear();
    m_startupError.clear();
    m_hotkeyError.clear();
    // A capture left on would let takeHotkey() accept a key after the window closed.
    m_capturingHotkey = false;
    Q_EMIT changed();
}

void GeneralSettingsTabModel::setShown(bool shown)
{
    // Only the step from hidden to shown reads the entry; a repeated call with true does nothing
    // more.
    if (shown && !m_shown)
        readAutostart();
    m_shown = shown;
}

void GeneralSettingsTabModel::readAvailability()
{
    // The callback is optional, and without it there is no message and so no warning.
    std::optional<QString> message =
        m_availability.availabilityMessage ? m_availability.availabilityMessage() : std::nullopt;
    if (message == m_availabilityMessage)
        return;
    m_availabilityMessage = std::move(message);
    Q_EMIT changed();
}

void GeneralSettingsTabModel::probeAvailability()
{
    if (!m_availability.probeNow)
        return;
    // The lambda captures nothing and takes its data as parameters, because parameters are kept in
    // the coroutine's own frame while captures would vanish with the temporary lambda at the first
    // suspension. The QPointer becomes null if the model is destroyed during the wait, and the
    // answer is then dropped.
    [](QPointer<GeneralSettingsTabModel> self, std::function<QCoro::Task<>()> probe) -> QCoro::Task<> {
        co_await probe();
        if (self)
            self->readAvailability();
    }(QPointer<GeneralSettingsTabModel>(this), m_availability.probeNow);
}

DictionarySettingsTabModel::DictionarySettingsTabModel(TolkaSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    relayPropertyChanges(m_settings, *this);
    // Positions of an old list mean nothing in a new one.
    connect(&m_settings, &TolkaSettings::dictionaryWordsChanged, this, [this] { m_selectedRows.clear(); });
}

void DictionarySettingsTabModel::setNewWord(const QString &text)
{
    if (text == m_newWord)
        return;
    m_newWord = text;
    Q_EMIT changed();
}

QStringList DictionarySettingsTabModel::words() const
{
    return m_settings.dictionaryWords();
}

void DictionarySettingsTabModel::addWord()
{
    const std::optional<QString> failure = m_settings.addDictionaryWord(m_newWord);
    // Cleared before report(), so its one changed() covers both the empty field and the error
    // line.
    m_newWord.clear();
    report(failure);
}

void DictionarySettingsTabModel::deleteWords(const QList<int> &offsets)
{
    // The whole list is written back in one save, so several rows go together and the offsets need
    // no adjusting between removals.
    report(m_settings.setDictionaryWords(removingPositions(m_settings.dictionaryWords(), offsets)));
}

void DictionarySettingsTabModel::report(const std::optional<QString> &failure)
{
    m_saveError = failure ? couldNotSaveMessage(*failure) : QString();
    Q_EMIT changed();
}

void DictionarySettingsTabModel::selectRow(int row, bool extend)
{
    // With rows 1 and 3 selected, an extended click on 3 leaves 1, and one on 5 gives 1, 3, 5. A
    // plain click on 5 leaves only 5.
    if (!extend)
        m_selectedRows = {row};
    else if (m_selectedRows.contains(row))
        m_selectedRows.removeAll(row);
    else
        m_selectedRows.append(row);
    Q_EMIT changed();
}

void DictionarySettingsTabModel::prepareContextMenu(int row)
{
    if (!m_selectedRows.contains(row))
        selectRow(row, false);
}

void DictionarySettingsTabModel::deleteSelection()
{
    if (m_selectedRows.isEmpty())
        return;
    // The selection is emptied before the list changes, so no old position can point at a
    // different word afterwards. It stays empty even if the save fails.
    const QList<int> rows = std::exchange(m_selectedRows, {});
    deleteWords(rows);
}

void DictionarySettingsTabModel::reset()
{
    m_newWord.clear();
    m_selectedRows.clear();
    m_saveError.clear();
    Q_EMIT changed();
}

PrivacySettingsTabModel::PrivacySettingsTabModel(ReadinessManager &permissions, TolkaSettings &settings,
                                                 QObject *parent)
    : QObject(parent), m_permissions(permissions), m_settings(settings)
{
    relayPropertyChanges(m_permissions, *this);
    // Of the settings, this tab shows only the history switch, so it follows that one signal and
    // not every change.
    connect(&m_settings, &TolkaSettings::keepHistoryChanged, this, &PrivacySettingsTabModel::changed);
}

bool PrivacySettingsTabModel::keepHistory() const
{
    return m_settings.keepHistory();
}

void PrivacySettingsTabModel::setKeepHistory(bool value)
{
    const WriteFailure failure = m_settings.setKeepHistory(value);
    m_keepHistoryError = failure ? couldNotSaveMessage(*failure) : QString();
    Q_EMIT changed();
}

QList<PermissionRow> PrivacySettingsTabModel::rows() const
{
    return permissionRows(PermissionSnapshot::of(m_permissions));
}

QVariantList PrivacySettingsTabModel::permissionRowsForView() const
{
    // Symbol and colour test granted first and checking second, so the two must be kept in the
    // same order.
    const auto symbol = [](const PermissionRow &row) {
        if (row.granted)
            return QStringLiteral("check_circle");
        return row.checking ? QStringLiteral("pending") : QStringLiteral("warning");
    };
    const auto color = [](const PermissionRow &row) {
        return colorFor(row.granted ? NamedColor::Green : row.checking ? NamedColor::Blue : NamedColor::Orange);
    };
    QVariantList list;
    for (const PermissionRow &row : rows())
        list << QVariantMap{
            {QStringLiteral("title"), row.title},
            {QStringLiteral("granted"), row.granted},
            {QStringLiteral("symbol"), symbol(row)},
            {QStringLiteral("color"), color(row)},
            {QStringLiteral("showsButton"), row.showsButton()},
            {QStringLiteral("note"), row.note},
        };
    return list;
}

void PrivacySettingsTabModel::openSettings(int row)
{
    const QList<PermissionRow> all = rows();
    // The rows are built anew here, so the position is checked against the current list. The
    // accessibility row is turned away because it has no settings to open.
    if (row < 0 || row >= all.size() || !all[row].opensSoundSettings)
        return;
    // No value means the settings opened, which becomes an empty text and clears an earlier
    // problem.
    const QString problem = m_permissions.openMicrophoneSettings().value_or(QString());
    if (problem != m_openSettingsProblem) {
        m_openSettingsProblem = problem;
        Q_EMIT changed();
    }
}

void PrivacySettingsTabModel::setShown(bool shown)
{
    if (shown && !m_shown)
        m_permissions.refresh();
    // The problem belongs to the last press of the button, so it goes when the tab is left or the
    // window closes.
    if (!shown && !m_openSettingsProblem.isEmpty()) {
        m_openSettingsProblem.clear();
        Q_EMIT changed();
    }
    // Set last, because the test for becoming shown needs the previous value.
    m_shown = shown;
}

// The tab models are members, so they live exactly as long as this object. QML receives plain
// pointers to them and must not use them after it is gone.
SettingsViewModel::SettingsViewModel(TolkaSettings &settings, ReadinessManager &permissions,
                                     CleanupAvailability availability, AutostartService &autostart, QObject *parent)
    : QObject(parent),
      m_general(settings, std::move(availability), autostart),
      m_dictionary(settings),
      m_privacy(permissions, settings)
{ }

void SettingsViewModel::setCurrentTab(int tab)
{
    // Out-of-range tabs are pulled to the nearest end: -1 becomes General and 7 becomes Privacy.
    tab = std::clamp(tab, int(GeneralTab), int(PrivacyTab));
    if (tab == m_currentTab)
        return;
    m_currentTab = tab;
    Q_EMIT currentTabChanged();
    updateShownTabs();
}

void SettingsViewModel::setWindowShown(bool shown)
{
    if (shown == m_windowShown)
        return;
    m_windowShown = shown;
    if (shown) {
        // The cleanup service is asked once per opening, whichever tab is selected, and not on
        // each tab change.
        m_general.probeAvailability();
    } else {
        m_general.clearErrors();
        m_dictionary.reset();
    }
    // Needed on closing too: the selected tab must be told it is hidden, or the next opening would
    // not count as becoming shown and would skip its fresh read.
    updateShownTabs();
}

void SettingsViewModel::updateShownTabs()
{
    // Going from General to Privacy in an open window passes false here and true below. The
    // dictionary reads nothing on being shown, so it is not told.
    m_general.setShown(m_windowShown && m_currentTab == GeneralTab);
    m_privacy.setShown(m_windowShown && m_currentTab == PrivacyTab);
}

} // namespace tolka
