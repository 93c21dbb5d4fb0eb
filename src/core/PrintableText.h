// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Text from outside Tolka (a model's files, a language model's reply, a
// file name, another program's error) made safe to print to a terminal or
// paste into one. A terminal acts on control characters instead of showing
// them: an escape sequence can set the window title, clear the screen, end
// a bracketed paste or, on some terminals, write to the clipboard. Removing
// the ESC alone would still leave the rest ("[31m") behind, so each escape
// sequence goes whole:
//   - CSI, ESC [ or U+009B, through its final byte (U+0040 to U+007E);
//   - strings, OSC (ESC ] or U+009D), DCS, SOS, PM and APC, through BEL or the
//     string terminator (ESC \ or U+009C), or to the end of the text when
//     none comes, as a terminal swallows the rest too;
//   - any other ESC, with its intermediates (U+0020 to U+002F) and one
//     final character.
// Every other C0 and C1 control and DEL goes too, and so do the characters
// that move text or hide where lines end without being seen: the bidi marks,
// embeddings, overrides and isolates, the line and paragraph separators
// (U+2028, U+2029), the zero-width space, word joiner and invisible
// operators, and the byte order mark (U+FEFF). The zero-width joiner and
// non-joiner stay: emoji sequences and scripts such as Persian need them.
//
// A dictated line break is content: with KeepLineFeedsAndTabs the line feed
// and the tab stay, which is what cleaned text keeps. Without it they go
// too, for text printed within one line of a message.

#include <QString>
#include <QStringView>

namespace tolka {

enum class LineBreaks { Remove, KeepLineFeedsAndTabs };

QString printableText(QStringView text, LineBreaks lineBreaks = LineBreaks::Remove);

} // namespace tolka
