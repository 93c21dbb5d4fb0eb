#pragma once

// The settings window's rules that do not need a window: the tone picker's
// labels, when the dictionary's "Add" button is usable, removing several
// dictionary rows at once, and the Privacy tab's permission rows.

#include "settings/TextTone.h"
#include "ui/MenuBarPresentation.h"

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

enum class PermissionPane { Microphone, Accessibility };

struct PermissionRow {
    QString title;
    bool granted;
    // The privacy pane its "Open Settings…" button opens. Speech recognition
    // has no pane of its own and opens the microphone's.
    PermissionPane pane;
};

QList<PermissionRow> permissionRows(const PermissionSnapshot &permissions);

} // namespace tolka
