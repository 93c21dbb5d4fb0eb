// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Tolka.Ui

// A short hint shown beside an item while the pointer rests on it, drawn in
// the item's own window: below the item, or above it where the window ends
// first, and never past the window's sides.
Rectangle {
    id: hint

    required property Item target
    // Whether the pointer rests on the target.
    property bool shown: false
    property alias text: label.text
    // How long the pointer rests before the hint shows.
    property int delay: 0

    readonly property int gap: 4
    readonly property int padding: 6
    readonly property int maximumWidth: 260

    objectName: "hoverHint"
    visible: false
    z: 1000
    width: Math.min(label.implicitWidth, maximumWidth) + 2 * padding
    height: label.implicitHeight + 2 * padding
    radius: 4
    color: Theme.background
    border.color: Theme.faded(Theme.primary, 0.25)

    Text {
        id: label
        x: hint.padding
        y: hint.padding
        width: Math.min(implicitWidth, hint.maximumWidth)
        wrapMode: Text.Wrap
        font.pixelSize: Theme.captionSize
        color: Theme.primary
    }

    Timer {
        id: rest
        interval: hint.delay
        onTriggered: hint.place()
    }

    onShownChanged: {
        if (shown && text.length > 0) {
            rest.restart();
        } else {
            rest.stop();
            visible = false;
        }
    }

    // Above every other item of the window, so rows drawn later do not
    // cover it.
    function place() {
        let top = target;
        while (top.parent)
            top = top.parent;
        if (parent !== top)
            parent = top;
        const below = target.mapToItem(top, 0, target.height + gap);
        const above = target.mapToItem(top, 0, -gap - height);
        x = Math.max(gap, Math.min(below.x, top.width - width - gap));
        y = below.y + height <= top.height - gap || above.y < gap ? below.y : above.y;
        visible = true;
    }
}
