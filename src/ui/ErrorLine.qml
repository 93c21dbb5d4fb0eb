// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Layouts
import Tolka.Ui

// A warning in the caption style, orange, behind a warning symbol; hidden
// while its text is empty.
RowLayout {
    id: line

    required property string text
    required property settingsLayout metrics

    visible: text !== ""
    Layout.fillWidth: true
    spacing: metrics.rowSpacing

    SymbolIcon {
        symbol: "warning_amber"
        size: Theme.captionSize
        color: Theme.orange
        Layout.alignment: Qt.AlignTop
    }
    Caption {
        text: line.text
        color: Theme.orange
    }
}
