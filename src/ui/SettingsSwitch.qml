// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolka.Ui

// A labelled switch of the form, its label at the left and the switch at the
// right edge, flush with the other controls; while disabled it keeps its
// value, the switch drawn in the style's disabled look and the label in the
// secondary colour, dimmed once and still legible.
RowLayout {
    id: row

    required property string text
    required property settingsLayout metrics
    property bool checked
    signal switched(bool on)

    Layout.fillWidth: true

    Text {
        text: row.text
        font.pixelSize: Theme.bodySize
        color: row.enabled ? Theme.primary : Theme.secondary
        Layout.fillWidth: true
    }
    // A toggle keeps the binding; the view model announces a change after
    // every switch, so a save that failed shows the stored value again.
    Switch {
        padding: 0
        checked: row.checked
        onToggled: row.switched(checked)
    }
}
