// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Layouts
import Tolka.Ui

// One clickable row of the popup: symbol, title and shortcut hint; the
// whole padded row takes clicks and shows a tint while hovered.
Item {
    id: row

    required property menuRowModel entry
    required property trayPopupLayout metrics
    signal triggered

    implicitWidth: content.implicitWidth + 2 * metrics.rowHorizontalPadding
    implicitHeight: content.implicitHeight + 2 * metrics.rowVerticalPadding

    Rectangle {
        anchors.fill: parent
        radius: row.metrics.rowRadius
        color: hover.hovered ? Theme.faded(Theme.primary, row.metrics.rowHoverOpacity) : "transparent"
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: row.metrics.rowHorizontalPadding
        anchors.rightMargin: row.metrics.rowHorizontalPadding
        anchors.topMargin: row.metrics.rowVerticalPadding
        anchors.bottomMargin: row.metrics.rowVerticalPadding
        spacing: row.metrics.rowSpacing

        SymbolIcon {
            symbol: row.entry.systemImage
            size: row.metrics.rowSymbolSize
            color: Theme.secondary
            Layout.preferredWidth: row.metrics.rowSymbolWidth
        }
        Text {
            text: row.entry.title
            font.pixelSize: row.metrics.rowTitleSize
            color: Theme.primary
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: row.metrics.rowMinimumGap
        }
        Text {
            visible: row.entry.shortcutHint.length > 0
            text: row.entry.shortcutHint
            font.pixelSize: row.metrics.rowHintSize
            color: Theme.tertiary
        }
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: row.triggered()
    }
    Shortcut {
        enabled: row.entry.shortcut.length > 0
        sequence: row.entry.shortcut
        onActivated: row.triggered()
    }
}
