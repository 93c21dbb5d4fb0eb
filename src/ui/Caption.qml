// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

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
