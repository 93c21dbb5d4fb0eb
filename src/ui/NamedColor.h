// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The colours the views name. Each stands for one fixed colour, except the
// accent, which is the desktop palette's highlight colour.

#include <QColor>

namespace tolka {

enum class NamedColor { Clear, Accent, Green, Orange, Red, Blue, White };

QColor colorFor(NamedColor color);

} // namespace tolka
