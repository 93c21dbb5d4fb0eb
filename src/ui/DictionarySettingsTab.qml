// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolka.Ui

// The personal dictionary: add with Return or "Add"; remove the selected
// rows with the Delete key or the context menu.
Item {
    id: root

    required property DictionarySettingsTabModel viewModel
    required property settingsLayout metrics

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.metrics.padding
        spacing: root.metrics.dictionarySpacing

        Caption {
            text: qsTr("Words and phrases you add here are passed to the cleanup step as context so they're preserved exactly, instead of being \"corrected\" away.")
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: root.metrics.controlSpacing

            TextField {
                id: field
                objectName: "newWordField"
                Layout.fillWidth: true
                placeholderText: qsTr("Add a word or phrase")
                text: root.viewModel.newWord
                onTextEdited: root.viewModel.newWord = text
                onAccepted: root.viewModel.addWord()
            }
            Button {
                objectName: "addButton"
                text: qsTr("Add")
                enabled: root.viewModel.canAdd
                onClicked: root.viewModel.addWord()
            }
        }

        ErrorLine {
            objectName: "saveError"
            text: root.viewModel.saveError
            metrics: root.metrics
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: root.metrics.groupRadius
            color: Theme.faded(Theme.primary, 0.05)
            border.width: 1
            border.color: Theme.faded(Theme.primary, 0.08)

            ListView {
                id: list
                objectName: "wordList"
                anchors.fill: parent
                anchors.margins: root.metrics.rowSpacing
                clip: true
                model: root.viewModel.words
                Keys.onDeletePressed: root.viewModel.deleteSelection()
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Backspace) {
                        root.viewModel.deleteSelection()
                        event.accepted = true
                    }
                }

                delegate: Rectangle {
                    id: wordRow
                    required property int index
                    required property string modelData
                    readonly property bool selected: root.viewModel.selectedRows.includes(index)

                    width: ListView.view.width
                    implicitHeight: word.implicitHeight + 2 * root.metrics.rowSpacing
                    radius: root.metrics.rowSpacing
                    color: selected ? Theme.accent : "transparent"

                    Text {
                        id: word
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: root.metrics.controlSpacing
                        anchors.rightMargin: root.metrics.controlSpacing
                        text: wordRow.modelData
                        font.pixelSize: Theme.bodySize
                        color: wordRow.selected ? Theme.white : Theme.primary
                        elide: Text.ElideRight
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: (mouse) => {
                            list.forceActiveFocus()
                            if (mouse.button === Qt.RightButton) {
                                root.viewModel.prepareContextMenu(wordRow.index)
                                contextMenu.popup()
                            } else {
                                root.viewModel.selectRow(wordRow.index, mouse.modifiers & (Qt.ControlModifier | Qt.ShiftModifier))
                            }
                        }
                    }
                }
            }
        }
    }

    Menu {
        id: contextMenu
        MenuItem {
            text: qsTr("Delete")
            onTriggered: root.viewModel.deleteSelection()
        }
    }
}
