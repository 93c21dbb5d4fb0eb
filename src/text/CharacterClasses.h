#pragma once

// The character classes of text handling.
// Whitespace: general category Zs plus the tab.
// Whitespace and newlines: whitespace, plus categories Zl and Zp, plus
// U+000A to U+000D and U+0085.
// Trimming removes characters of a class from both ends only.

#include <QString>

namespace tolka {

bool isWhitespace(char32_t c);
bool isWhitespaceOrNewline(char32_t c);

QString trimmedWhitespace(const QString &text);
QString trimmedWhitespaceAndNewlines(const QString &text);

} // namespace tolka
