// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Tolka.Ui

// An icon, by its Material icon name, drawn from the icon font: the font's
// ligatures turn the name into the glyph.
Text {
    required property string symbol
    property real size: Theme.bodySize

    text: symbol
    font.family: Theme.iconFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
