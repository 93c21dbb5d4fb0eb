// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Tolka.Ui

// The recording card: a dot and a title, and below them the live transcript
// or the failure, on a rounded card in the window colour. It is opaque: the
// desktop behind may be any colour, and a translucent card over it reads as
// neither light nor dark.
//
// Laid out with anchors and bindings only, not layouts or positioners: those
// settle their sizes at the next frame, and the controller reads the card's
// fitting size at once to place it.
Item {
    id: root

    required property RecordingOverlayViewModel viewModel
    readonly property recordingOverlayLayout metrics: viewModel.layout
    readonly property real contentLimit: metrics.maximumWidth - 2 * metrics.horizontalPadding

    implicitWidth: Math.min(metrics.maximumWidth,
                            Math.max(metrics.minimumWidth,
                                     Math.max(dot.width + metrics.titleRowSpacing + title.implicitWidth,
                                              detail.visible ? detail.implicitWidth : 0)
                                     + 2 * metrics.horizontalPadding))
    implicitHeight: 2 * metrics.verticalPadding + title.height
                    + (detail.visible ? metrics.spacing + detail.height : 0)

    Rectangle {
        anchors.fill: parent
        radius: root.metrics.cornerRadius
        color: Theme.background
        border.width: root.metrics.borderWidth
        border.color: Theme.faded(Theme.primary, root.metrics.borderOpacity)
    }

    Item {
        id: content
        anchors.left: parent.left
        anchors.leftMargin: root.metrics.horizontalPadding
        anchors.verticalCenter: parent.verticalCenter
        height: root.implicitHeight - 2 * root.metrics.verticalPadding

        Rectangle {
            id: dot
            anchors.verticalCenter: title.verticalCenter
            width: root.metrics.dotSize
            height: root.metrics.dotSize
            radius: width / 2
            color: root.viewModel.dotColor
        }
        Text {
            id: title
            anchors.left: dot.right
            anchors.leftMargin: root.metrics.titleRowSpacing
            anchors.top: parent.top
            width: Math.min(implicitWidth, root.contentLimit - dot.width - root.metrics.titleRowSpacing)
            text: root.viewModel.title
            font.pixelSize: root.metrics.titleSize
            font.weight: Font.DemiBold
            color: Theme.primary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            id: detail
            visible: root.viewModel.showsDetail
            anchors.left: parent.left
            anchors.top: title.bottom
            anchors.topMargin: root.metrics.spacing
            width: Math.min(implicitWidth, root.contentLimit)
            text: root.viewModel.detail
            font.pixelSize: root.metrics.detailSize
            color: Theme.secondary
            wrapMode: Text.Wrap
            maximumLineCount: root.metrics.detailMaxLines
        }
    }
}
