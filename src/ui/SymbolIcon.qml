import QtQuick
import Tolka.Ui

// A symbol, by the name the view models use, drawn from the icon font.
Text {
    required property string symbol
    property real size: Theme.bodySize

    text: Theme.glyph(symbol)
    font.family: Theme.iconFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
