// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Layouts
import Tolka.Ui

// The popup's "Recent dictations": a row per dictation, newest first, with
// its time and whether it was pasted. Clicking a row copies its text; its
// paste button pastes it into the focused window. Hidden while empty.
ColumnLayout {
    id: section

    required property RecentDictationsViewModel recent
    required property trayPopupLayout metrics

    visible: recent !== null && recent.hasRows
    spacing: metrics.rowsSpacing

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: section.metrics.rowHorizontalPadding
        Layout.rightMargin: section.metrics.rowHorizontalPadding

        Text {
            text: section.recent ? section.recent.title : ""
            font.pixelSize: section.metrics.rowHintSize
            font.weight: Font.DemiBold
            color: Theme.secondary
            Layout.fillWidth: true
        }
        Text {
            objectName: "recentClear"
            text: section.recent ? section.recent.clearTitle : ""
            font.pixelSize: section.metrics.rowHintSize
            color: Theme.blue
            TapHandler {
                onTapped: section.recent.clear()
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }
    }

    Repeater {
        model: section.recent ? section.recent.rows : null
        delegate: Rectangle {
            id: entry
            objectName: "recentRow"
            required property int index
            required property string preview
            required property string time
            required property bool landed
            required property string status

            Layout.fillWidth: true
            implicitHeight: entryRow.implicitHeight + 2 * section.metrics.rowVerticalPadding
            radius: section.metrics.rowRadius
            color: rowArea.containsMouse ? Theme.faded(Theme.primary, section.metrics.rowHoverOpacity) : "transparent"

            // Under the paste button, which takes its own clicks.
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: section.recent.copy(entry.index)
            }

            RowLayout {
                id: entryRow
                anchors.fill: parent
                anchors.leftMargin: section.metrics.rowHorizontalPadding
                anchors.rightMargin: section.metrics.rowHorizontalPadding
                anchors.topMargin: section.metrics.rowVerticalPadding
                anchors.bottomMargin: section.metrics.rowVerticalPadding
                spacing: section.metrics.rowSpacing

                SymbolIcon {
                    symbol: entry.landed ? "check" : "error_outline"
                    size: section.metrics.rowSymbolSize
                    color: entry.landed ? Theme.secondary : Theme.orange
                    Layout.preferredWidth: section.metrics.rowSymbolWidth
                }
                Text {
                    text: entry.preview
                    font.pixelSize: section.metrics.rowTitleSize
                    color: Theme.primary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Text {
                    text: entry.time
                    font.pixelSize: section.metrics.rowHintSize
                    color: Theme.secondary
                }
                SymbolIcon {
                    objectName: "recentPaste"
                    symbol: "content_paste"
                    size: section.metrics.rowSymbolSize
                    color: pasteArea.containsMouse ? Theme.blue : Theme.secondary
                    Accessible.name: section.recent.pasteHint
                    MouseArea {
                        id: pasteArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: section.recent.paste(entry.index)
                    }
                    HoverHint {
                        target: parent
                        shown: pasteArea.containsMouse
                        text: section.recent.pasteHint
                    }
                }
            }
            HoverHint {
                target: entry
                shown: rowArea.containsMouse && !pasteArea.containsMouse
                delay: 600
                text: entry.status + " \u00b7 " + section.recent.copyHint
            }
        }
    }
}
