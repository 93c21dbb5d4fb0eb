// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The icons are glyphs of Google's Material Icons font, named by their
// Material icon names ("mic_none", "settings"): the font turns a name into
// its glyph through a ligature, so the views draw the name itself in that
// font.

#include "dictation/TolkaState.h"

#include <QString>

namespace tolka {

// Where Debian's fonts-material-design-icons-iconfont puts the font.
inline constexpr char materialIconsFontPath[] =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// The tray item's icon for a dictation state; idle with a hotkey that
// cannot work, the warning sign.
QString trayPopupSymbol(const TolkaState &state, bool hotkeyWorks = true);

} // namespace tolka
