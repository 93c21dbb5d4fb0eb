// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/SettingsRules.h"

#include "core/CharacterClasses.h"

#include <QCoreApplication>
#include <QSet>

namespace tolka {

// Works out what the settings window shows from its arguments alone, keeping no state between
// calls. The tone labels and row titles go through the application's translator at each call. The
// permission rows are derived from one snapshot, so the three rows agree with each other.
QString toneLabel(TextTone tone)
{
    switch (tone) {
    case TextTone::Standard:
        return QCoreApplication::translate("Settings", "Standard");
    case TextTone::Professional:
        return QCoreApplication::translate("Settings", "Professional");
    case TextTone::Friendly:
        return QCoreApplication::translate("Settings", "Friendly");
    case TextTone::Polite:
        return QCoreApplication::translate("Settings", "Polite");
    }
    // Reached only by a value outside the four enumerators. The switch has no default label, which
    // lets a compiler warn when a new tone is not handled.
    return QString();
}

bool canAddWord(const QString &newWord)
{
    return !trimmedWhitespace(newWord).isEmpty();
}

QStringList removingPositions(const QStringList &words, const QList<int> &positions)
{
    // Duplicate positions collapse in the set. Indexes are compared with the original list, so
    // removing 0 and 2 from a, b, c keeps b.
    const QSet<int> removed(positions.begin(), positions.end());
    QStringList kept;
    for (int i = 0; i < words.size(); ++i) {
        if (!removed.contains(i))
            kept << words[i];
    }
    return kept;
}

QList<PermissionRow> permissionRows(const PermissionSnapshot &permissions)
{
    const auto row = [&permissions](const QString &title, bool granted, bool opensSoundSettings,
                                    const QString &problem) {
        // A granted permission stays granted on screen while a new check runs.
        const bool checking = !granted && permissions.checking;
        // The order decides: granted shows nothing, a running check comes next, and a row with a
        // button needs no note. Only then is the problem shown.
        const QString note = granted ? QString()
            : checking               ? trayPopupTexts::checking()
            : opensSoundSettings     ? QString()
                                     : problem;
        return PermissionRow{title, granted, checking, opensSoundSettings, note};
    };
    // PrivacySettingsTabModel::openSettings() takes a position in this list, so the order here
    // must match the rows on screen.
    return {
        row(QCoreApplication::translate("Settings", "Microphone"), permissions.microphone == SimpleStatus::Granted,
            true, {}),
        row(QCoreApplication::translate("Settings", "Speech Recognition"),
            permissions.speechRecognition == SimpleStatus::Granted, true, {}),
        row(QCoreApplication::translate("Settings", "Accessibility"), permissions.accessibility, false,
            permissions.accessibilityProblem),
    };
}

} // namespace tolka
