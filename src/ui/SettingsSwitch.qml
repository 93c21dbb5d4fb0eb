import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolka.Ui

// A labelled switch of the form, its label at the left and the switch at the
// right edge; dimmed while disabled, keeping its value.
RowLayout {
    id: row

    required property string text
    required property settingsLayout metrics
    property bool checked
    signal switched(bool on)

    Layout.fillWidth: true
    opacity: enabled ? 1 : metrics.disabledOpacity

    Text {
        text: row.text
        font.pixelSize: Theme.bodySize
        color: Theme.primary
        Layout.fillWidth: true
    }
    Switch {
        id: control
        checked: row.checked
        onToggled: {
            row.switched(control.checked)
            // The view model has the last word: the switch shows what is
            // stored, which a failed save leaves as it was.
            control.checked = Qt.binding(() => row.checked)
        }
    }
}
