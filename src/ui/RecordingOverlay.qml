import QtQuick
import QtQuick.Layouts
import Tolka.Ui

// The recording card: a dot and a title, and below them the live transcript
// or the failure, on a rounded translucent card.
Item {
    id: root

    required property RecordingOverlayViewModel viewModel
    readonly property recordingOverlayLayout metrics: viewModel.layout

    implicitWidth: Math.min(metrics.maximumWidth,
                            Math.max(metrics.minimumWidth, content.implicitWidth + 2 * metrics.horizontalPadding))
    implicitHeight: content.implicitHeight + 2 * metrics.verticalPadding

    Rectangle {
        anchors.fill: parent
        radius: root.metrics.cornerRadius
        color: Theme.faded(Theme.background, root.metrics.materialOpacity)
        border.width: root.metrics.borderWidth
        border.color: Theme.faded(Theme.primary, root.metrics.borderOpacity)
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: root.metrics.horizontalPadding
        anchors.rightMargin: root.metrics.horizontalPadding
        spacing: root.metrics.spacing

        RowLayout {
            spacing: root.metrics.titleRowSpacing
            Layout.fillWidth: true

            Rectangle {
                implicitWidth: root.metrics.dotSize
                implicitHeight: root.metrics.dotSize
                radius: width / 2
                color: root.viewModel.dotColor
            }
            Text {
                text: root.viewModel.title
                font.pixelSize: root.metrics.titleSize
                font.weight: Font.DemiBold
                color: Theme.primary
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Text {
            visible: root.viewModel.showsDetail
            text: root.viewModel.detail
            font.pixelSize: root.metrics.detailSize
            color: Theme.secondary
            wrapMode: Text.Wrap
            maximumLineCount: root.metrics.detailMaxLines
            Layout.fillWidth: true
        }
    }
}
