// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolka.Ui

// Push-to-talk, cleanup and start-up options.
ScrollView {
    id: root

    required property GeneralSettingsTabModel viewModel
    required property settingsLayout metrics

    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: root.availableWidth
        spacing: root.metrics.sectionSpacing

        Item {
            implicitHeight: root.metrics.padding - root.metrics.sectionSpacing
        }

        SettingsSection {
            title: qsTr("Push-to-talk")
            metrics: root.metrics
            Layout.leftMargin: root.metrics.padding
            Layout.rightMargin: root.metrics.padding

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: qsTr("Shortcut")
                    font.pixelSize: Theme.bodySize
                    color: Theme.primary
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "hotkeyName"
                    text: root.viewModel.capturingHotkey ? qsTr("Press a key\u2026 (Esc cancels)")
                                                         : root.viewModel.hotkeyDisplayName
                    font.pixelSize: Theme.bodySize
                    color: root.viewModel.capturingHotkey ? Theme.accent : Theme.secondary
                }
                Button {
                    objectName: "changeHotkey"
                    text: qsTr("Change\u2026")
                    font.pixelSize: Theme.captionSize
                    enabled: !root.viewModel.capturingHotkey
                    // The next key is the hotkey, Space and Return too: the
                    // button lets go of the focus it took.
                    focusPolicy: Qt.NoFocus
                    onClicked: root.viewModel.beginHotkeyCapture()
                }
            }
            ErrorLine {
                objectName: "hotkeyError"
                text: root.viewModel.hotkeyError
                metrics: root.metrics
            }
            Caption {
                text: qsTr("Hold fn to record and release to insert, or double-tap fn for hands-free recording (press fn again to stop). Works even when Tolka isn't the frontmost app. Most PC keyboards never send fn: press Change\u2026 and then the key to use instead, one your desktop doesn't also act on.")
            }
        }

        SettingsSection {
            title: qsTr("Cleanup")
            metrics: root.metrics
            Layout.leftMargin: root.metrics.padding
            Layout.rightMargin: root.metrics.padding

            ErrorLine {
                objectName: "cleanupError"
                text: root.viewModel.cleanupError
                metrics: root.metrics
            }
            SettingsSwitch {
                objectName: "aiCleanupSwitch"
                text: qsTr("Enable AI cleanup")
                checked: root.viewModel.aiCleanupEnabled
                onSwitched: (on) => root.viewModel.aiCleanupEnabled = on
                metrics: root.metrics
            }
            Caption {
                text: qsTr("Uses a language model running on this computer to remove filler words and fix punctuation. When off, only basic local formatting is applied.")
            }
            RowLayout {
                visible: root.viewModel.showsAvailabilityWarning
                Layout.fillWidth: true
                spacing: root.metrics.rowSpacing
                SymbolIcon {
                    symbol: "warning_amber"
                    size: Theme.captionSize
                    color: Theme.orange
                    Layout.alignment: Qt.AlignTop
                }
                Caption {
                    text: root.viewModel.availabilityMessage
                    color: Theme.orange
                }
            }
            SettingsSwitch {
                text: qsTr("Concise text")
                enabled: root.viewModel.rewriteOptionsEnabled
                checked: root.viewModel.conciseTextEnabled
                onSwitched: (on) => root.viewModel.conciseTextEnabled = on
                metrics: root.metrics
            }
            Caption {
                text: qsTr("Actively trims filler, redundancy, and hedging instead of just lightly cleaning up your wording. Off by default since it rewrites more than Tolka normally does.")
            }
            RowLayout {
                Layout.fillWidth: true
                enabled: root.viewModel.rewriteOptionsEnabled
                Text {
                    text: qsTr("Tone")
                    font.pixelSize: Theme.bodySize
                    color: parent.enabled ? Theme.primary : Theme.secondary
                }
                Item {
                    Layout.fillWidth: true
                }
                ComboBox {
                    model: root.viewModel.toneLabels
                    currentIndex: root.viewModel.toneIndex
                    onActivated: (index) => root.viewModel.toneIndex = index
                }
            }
            Caption {
                text: qsTr("Rewrites dictation to match the selected tone. Combinable with Concise text above. \"Standard\" makes no tone change.")
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.faded(Theme.primary, 0.15)
            }
            Caption {
                text: qsTr("Say it and it happens \u2014 like traditional dictation software:")
            }
            ColumnLayout {
                spacing: root.metrics.commandSpacing
                Layout.fillWidth: true
                Repeater {
                    model: [
                        { symbol: "format_list_bulleted", text: qsTr("\"...as bullet points\" \u2192 formats as a bullet list") },
                        { symbol: "keyboard_return", text: qsTr("\"...new paragraph...\" \u2192 starts a new paragraph") },
                        { symbol: "subdirectory_arrow_left", text: qsTr("\"...new line...\" \u2192 starts a new line") }
                    ]
                    delegate: RowLayout {
                        id: command
                        required property var modelData
                        spacing: root.metrics.rowSpacing
                        SymbolIcon {
                            symbol: command.modelData.symbol
                            size: Theme.captionSize
                            color: Theme.secondary
                        }
                        Caption {
                            text: command.modelData.text
                        }
                    }
                }
            }
        }

        SettingsSection {
            title: qsTr("Startup")
            metrics: root.metrics
            Layout.leftMargin: root.metrics.padding
            Layout.rightMargin: root.metrics.padding

            SettingsSwitch {
                text: qsTr("Launch at login")
                checked: root.viewModel.autostart
                onSwitched: (on) => root.viewModel.autostart = on
                metrics: root.metrics
            }
            ErrorLine {
                objectName: "startupError"
                text: root.viewModel.startupError
                metrics: root.metrics
            }
        }

        Item {
            implicitHeight: root.metrics.padding - root.metrics.sectionSpacing
        }
    }
}
