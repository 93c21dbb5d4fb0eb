#pragma once

// The icons, by the symbol names the views use ("mic.circle", "gearshape").
// Each is drawn as a glyph of Google's Material Icons font, which turns an
// icon's name into its glyph through a ligature; one table maps a symbol name
// to that icon name.

#include "dictation/TolkaState.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tolka {

// Where Debian's fonts-material-design-icons-iconfont puts the font.
inline constexpr char materialIconsFontPath[] =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// The Material icon for a symbol name; "help_outline" for a name the table
// does not hold, so a typo shows as a question mark instead of a word.
QString materialIconName(QStringView symbol);

// Every symbol name the table holds.
QStringList knownSymbols();

// The tray item's symbol for a dictation state.
QString menuBarSymbol(const TolkaState &state);

} // namespace tolka
