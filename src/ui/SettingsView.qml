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

        TabBar {
            id: tabs
            Layout.fillWidth: true
            currentIndex: root.viewModel.currentTab
            onCurrentIndexChanged: root.viewModel.currentTab = currentIndex

            Repeater {
                model: [
                    { title: "General", symbol: "settings" },
                    { title: "Dictionary", symbol: "menu_book" },
                    { title: "Privacy", symbol: "security" }
                ]
                delegate: TabButton {
                    id: tab
                    required property var modelData
                    contentItem: Row {
                        spacing: root.metrics.rowSpacing
                        SymbolIcon {
                            symbol: tab.modelData.symbol
                            size: root.metrics.tabSymbolSize
                            color: Theme.primary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: tab.modelData.title
                            font.pixelSize: Theme.bodySize
                            color: Theme.primary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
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
