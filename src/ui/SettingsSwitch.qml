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
    // A toggle keeps the binding; the view model announces a change after
    // every switch, so a save that failed shows the stored value again.
    Switch {
        checked: row.checked
        onToggled: row.switched(checked)
    }
}
