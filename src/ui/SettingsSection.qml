// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Layouts
import Tolka.Ui

// One section of a grouped form: its header above a rounded group.
ColumnLayout {
    id: section

    required property string title
    required property settingsLayout metrics
    default property alias content: group.data

    spacing: metrics.rowSpacing
    Layout.fillWidth: true

    Text {
        text: section.title
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        color: Theme.primary
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: group.implicitHeight + 2 * section.metrics.groupPadding
        radius: section.metrics.groupRadius
        color: Theme.faded(Theme.primary, 0.05)
        border.width: 1
        border.color: Theme.faded(Theme.primary, 0.08)

        ColumnLayout {
            id: group
            anchors.fill: parent
            anchors.margins: section.metrics.groupPadding
            spacing: section.metrics.rowSpacing
        }
    }
}
