// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolka.Ui

// The settings window: General, Dictionary and Privacy tabs.
Rectangle {
    id: root

    required property SettingsViewModel viewModel
    readonly property settingsLayout metrics: viewModel.layout

    implicitWidth: metrics.width
    implicitHeight: metrics.height
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Tabs side by side in the middle, each its icon over its title, as
        // desktop preference windows draw them.
        TabBar {
            id: tabs
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.metrics.tabBarMargin
            Layout.bottomMargin: root.metrics.tabBarMargin
            implicitWidth: contentWidth
            spacing: root.metrics.tabSpacing
            currentIndex: root.viewModel.currentTab
            onCurrentIndexChanged: root.viewModel.currentTab = currentIndex
            background: Item {}

            Repeater {
                model: [
                    { title: qsTr("General"), symbol: "settings" },
                    { title: qsTr("Dictionary"), symbol: "menu_book" },
                    { title: qsTr("Privacy"), symbol: "security" }
                ]
                delegate: TabButton {
                    id: tab
                    required property var modelData
                    width: Math.max(implicitWidth, root.metrics.tabMinimumWidth)
                    padding: root.metrics.tabPadding
                    background: Rectangle {
                        radius: root.metrics.groupRadius
                        color: tab.checked ? Theme.faded(Theme.primary, root.metrics.tabSelectedOpacity)
                                           : tab.hovered ? Theme.faded(Theme.primary, root.metrics.tabHoverOpacity)
                                                         : "transparent"
                    }
                    contentItem: Column {
                        spacing: root.metrics.tabIconSpacing
                        SymbolIcon {
                            symbol: tab.modelData.symbol
                            size: root.metrics.tabSymbolSize
                            color: tab.checked ? Theme.accent : Theme.secondary
                            anchors.horizontalCenter: parent.horizontalCenter
                        }
                        Text {
                            text: tab.modelData.title
                            font.pixelSize: Theme.captionSize
                            color: Theme.primary
                            anchors.horizontalCenter: parent.horizontalCenter
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.faded(Theme.primary, 0.15)
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: root.viewModel.currentTab

            GeneralSettingsTab {
                viewModel: root.viewModel.general
                metrics: root.metrics
            }
            DictionarySettingsTab {
                viewModel: root.viewModel.dictionary
                metrics: root.metrics
            }
            PrivacySettingsTab {
                viewModel: root.viewModel.privacy
                metrics: root.metrics
            }
        }
    }
}
