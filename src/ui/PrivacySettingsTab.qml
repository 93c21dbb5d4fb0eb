// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolka.Ui

// What stays on the machine, and the three permissions.
Item {
    id: root

    required property PrivacySettingsTabModel viewModel
    required property settingsLayout metrics

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: root.metrics.padding
        spacing: root.metrics.privacySpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: root.metrics.rowSpacing
            SymbolIcon {
                symbol: "verified_user"
                size: Theme.headlineSize
                color: Theme.green
                Layout.alignment: Qt.AlignTop
            }
            Text {
                text: qsTr("Audio and transcripts are processed locally on this computer.")
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.green
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Text {
            text: qsTr("Tolka has no backend, no account, and no network functionality. Recording, transcription, and text cleanup all run on this computer, using PocketSphinx and a local language model server. Nothing you say or type is sent anywhere.")
            font.pixelSize: Theme.calloutSize
            color: Theme.primary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SettingsSwitch {
            text: qsTr("Keep history")
            metrics: root.metrics
            checked: root.viewModel.keepHistory
            onSwitched: on => root.viewModel.keepHistory = on
        }
        Text {
            text: qsTr("Recent dictations stay in memory until Tolka quits. With Keep history on, they are also kept in a file only you can read.")
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ErrorLine {
            text: root.viewModel.keepHistoryError
            metrics: root.metrics
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.faded(Theme.primary, 0.15)
        }
        Repeater {
            model: root.viewModel.permissionRows
            delegate: RowLayout {
                id: permissionRow
                required property int index
                required property var modelData
                Layout.fillWidth: true
                spacing: root.metrics.controlSpacing

                SymbolIcon {
                    symbol: permissionRow.modelData.symbol
                    size: Theme.bodySize
                    color: permissionRow.modelData.color
                }
                Text {
                    text: permissionRow.modelData.title
                    font.pixelSize: Theme.bodySize
                    color: Theme.primary
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    visible: permissionRow.modelData.note !== ""
                    text: permissionRow.modelData.note
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
                Button {
                    visible: permissionRow.modelData.showsButton
                    text: qsTr("Open Settings\u2026")
                    font.pixelSize: Theme.captionSize
                    onClicked: root.viewModel.openSettings(permissionRow.index)
                }
            }
        }
        ErrorLine {
            objectName: "openSettingsProblem"
            text: root.viewModel.openSettingsProblem
            metrics: root.metrics
        }
    }
}
