// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Shapes a frameless window to its rounded rectangle, again at every resize.
// Without a compositor an X window has no transparent pixels: whatever the
// view leaves clear outside the rounded corners is drawn black. The X shape
// extension cuts those corners out of the window itself, so the desktop
// shows there with a compositor or without one, and a compositor's shadow
// follows the shape.

#include <QtGlobal>

class QWindow;

namespace tolka {

void keepRoundedShape(QWindow &window, qreal radius);

} // namespace tolka
