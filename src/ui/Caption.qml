import QtQuick
import QtQuick.Layouts
import Tolka.Ui

// Explanatory text in the caption style and the secondary colour.
Text {
    font.pixelSize: Theme.captionSize
    color: Theme.secondary
    wrapMode: Text.Wrap
    Layout.fillWidth: true
}
