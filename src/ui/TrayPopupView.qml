// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Layouts
import Tolka.Ui

// The tray popup: status, live transcript, missing permissions, the main
// button and the two rows.
Rectangle {
    id: root

    required property TrayPopupViewModel viewModel
    readonly property trayPopupLayout metrics: viewModel.layout

    width: metrics.contentWidth
    implicitWidth: metrics.contentWidth
    implicitHeight: column.implicitHeight + 2 * metrics.contentPadding
    color: Theme.background
    radius: metrics.windowRadius
    border.width: metrics.windowBorderWidth
    border.color: Theme.faded(Theme.primary, metrics.windowBorderOpacity)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.metrics.contentPadding
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: root.metrics.headerHorizontalPadding
            Layout.rightMargin: root.metrics.headerHorizontalPadding
            Layout.topMargin: root.metrics.headerVerticalPadding
            Layout.bottomMargin: root.metrics.headerVerticalPadding
            spacing: root.metrics.headerSpacing

            Rectangle {
                implicitWidth: root.metrics.statusIconSize
                implicitHeight: root.metrics.statusIconSize
                radius: width / 2
                color: Theme.faded(root.viewModel.statusColor, root.metrics.statusIconFillOpacity)

                SymbolIcon {
                    id: statusSymbol
                    anchors.centerIn: parent
                    symbol: root.viewModel.statusSymbol
                    size: root.metrics.statusSymbolSize
                    font.weight: Font.DemiBold
                    color: root.viewModel.statusColor

                    SequentialAnimation on opacity {
                        running: root.viewModel.symbolPulses
                        loops: Animation.Infinite
                        onRunningChanged: if (!running) statusSymbol.opacity = 1
                        NumberAnimation {
                            to: root.metrics.pulseOpacity
                            duration: root.metrics.pulseDuration / 2
                            easing.type: Easing.InOutSine
                        }
                        NumberAnimation {
                            to: 1
                            duration: root.metrics.pulseDuration / 2
                            easing.type: Easing.InOutSine
                        }
                    }
                }
            }
            ColumnLayout {
                spacing: root.metrics.titleSpacing
                Layout.fillWidth: true

                Text {
                    text: root.viewModel.statusTitle
                    font.pixelSize: root.metrics.titleSize
                    font.weight: Font.DemiBold
                    color: Theme.primary
                    // An error's message is the title; it is read in full.
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    visible: root.viewModel.hasStatusSubtitle
                    text: root.viewModel.statusSubtitle
                    font.pixelSize: root.metrics.subtitleSize
                    color: Theme.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "chooseHotkey"
                    visible: root.viewModel.offersHotkeyChoice
                    text: root.viewModel.chooseHotkeyTitle
                    font.pixelSize: root.metrics.subtitleSize
                    font.weight: Font.DemiBold
                    color: Theme.blue
                    TapHandler {
                        onTapped: root.viewModel.chooseHotkey()
                    }
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
            }
        }

        // Live transcript.
        Rectangle {
            visible: root.viewModel.showsLiveTranscript
            Layout.fillWidth: true
            Layout.topMargin: root.metrics.transcriptTopGap
            implicitHeight: transcript.implicitHeight + 2 * root.metrics.transcriptPadding
            radius: root.metrics.transcriptRadius
            color: Theme.faded(Theme.primary, root.metrics.transcriptBackgroundOpacity)

            Text {
                id: transcript
                anchors.fill: parent
                anchors.margins: root.metrics.transcriptPadding
                text: root.viewModel.liveTranscript
                font.pixelSize: root.metrics.transcriptSize
                color: Theme.secondary
                wrapMode: Text.Wrap
                maximumLineCount: root.metrics.transcriptMaxLines
                elide: Text.ElideRight
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: root.metrics.dividerGap
            Layout.bottomMargin: root.metrics.dividerGap
            implicitHeight: 1
            color: Theme.faded(Theme.primary, root.metrics.rowHoverOpacity * 2)
        }

        // Missing permissions.
        Rectangle {
            visible: root.viewModel.showsPermissionBox
            Layout.fillWidth: true
            Layout.bottomMargin: root.metrics.permissionBottomGap
            implicitHeight: permissionColumn.implicitHeight + 2 * root.metrics.permissionPadding
            radius: root.metrics.permissionRadius
            color: Theme.faded(Theme.orange, root.metrics.permissionBackgroundOpacity)

            ColumnLayout {
                id: permissionColumn
                anchors.fill: parent
                anchors.margins: root.metrics.permissionPadding
                spacing: root.metrics.permissionSpacing

                Repeater {
                    model: root.viewModel.missingPermissions
                    delegate: RowLayout {
                        required property string modelData
                        spacing: root.metrics.permissionSpacing
                        SymbolIcon {
                            symbol: root.viewModel.permissionSymbol
                            size: root.metrics.permissionTextSize
                            color: Theme.orange
                        }
                        Text {
                            text: parent.modelData
                            font.pixelSize: root.metrics.permissionTextSize
                            color: Theme.orange
                        }
                    }
                }
                Text {
                    text: root.viewModel.grantPermissionsTitle
                    font.pixelSize: root.metrics.permissionTextSize
                    font.weight: Font.DemiBold
                    color: Theme.blue
                    TapHandler {
                        onTapped: root.viewModel.grantPermissions()
                    }
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
            }
        }

        // Main button.
        Rectangle {
            id: primaryButton
            Layout.fillWidth: true
            Layout.bottomMargin: root.metrics.buttonBottomGap
            implicitHeight: buttonRow.implicitHeight + 2 * root.metrics.buttonVerticalPadding
            radius: root.metrics.buttonRadius
            color: root.viewModel.primaryColor
            opacity: root.viewModel.primaryOpacity

            RowLayout {
                id: buttonRow
                anchors.fill: parent
                anchors.leftMargin: root.metrics.buttonHorizontalPadding
                anchors.rightMargin: root.metrics.buttonHorizontalPadding
                anchors.topMargin: root.metrics.buttonVerticalPadding
                anchors.bottomMargin: root.metrics.buttonVerticalPadding
                spacing: root.metrics.buttonSpacing

                SymbolIcon {
                    symbol: root.viewModel.primarySymbol
                    size: root.metrics.buttonSymbolSize
                    font.weight: Font.DemiBold
                    color: Theme.white
                }
                Text {
                    text: root.viewModel.primaryLabel
                    font.pixelSize: root.metrics.buttonLabelSize
                    font.weight: Font.Medium
                    color: Theme.white
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            TapHandler {
                enabled: root.viewModel.primaryEnabled
                onTapped: root.viewModel.performPrimaryAction()
            }
        }

        RecentDictationsSection {
            Layout.fillWidth: true
            Layout.bottomMargin: root.metrics.buttonBottomGap
            recent: root.viewModel.recent
            metrics: root.metrics
        }

        // Rows.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: root.metrics.rowsSpacing

            MenuRow {
                Layout.fillWidth: true
                entry: root.viewModel.settingsRow
                metrics: root.metrics
                onTriggered: root.viewModel.openSettings()
            }
            MenuRow {
                Layout.fillWidth: true
                entry: root.viewModel.quitRow
                metrics: root.metrics
                onTriggered: root.viewModel.quit()
            }
        }
    }
}
