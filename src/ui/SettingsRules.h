// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The settings window's rules that do not need a window: the tone picker's
// labels, when the dictionary's "Add" button is usable, removing several
// dictionary rows at once, and the Privacy tab's permission rows.

#include "settings/TextTone.h"
#include "ui/TrayPopupPresentation.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tolka {

QString toneLabel(TextTone tone);

// "Add" is usable once the field holds more than spaces and tabs. Newlines
// count as text here; the settings store trims them when it adds the word.
bool canAddWord(const QString &newWord);

// The list without the entries at the given positions, which refer to the
// list before any removal. Positions outside the list are ignored.
QStringList removingPositions(const QStringList &words, const QList<int> &positions);

struct PermissionRow {
    QString title;
    bool granted;
    // Not granted by the last check, and a check is running that may grant it.
    bool checking;
    // Whether its "Open Settings…" button opens the sound settings. Speech
    // recognition has no settings of its own and opens those too; the paste
    // keystroke has none to open and says why it cannot be sent instead.
    bool opensSoundSettings;
    // Shown in place of the button: "Checking…", or why the row is missing
    // when there is nothing to open.
    QString note;

    bool showsButton() const { return !granted && !checking && opensSoundSettings; }
};

QList<PermissionRow> permissionRows(const PermissionSnapshot &permissions);

} // namespace tolka
