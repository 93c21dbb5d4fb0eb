// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/PrintableText.h"

#include <algorithm>

namespace tolka {

namespace {

constexpr char16_t esc = 0x1B;
constexpr char16_t bel = 0x07;
constexpr char16_t c1Csi = 0x9B;
constexpr char16_t c1StringTerminator = 0x9C;

bool isInvisibleFormatting(char16_t c)
{
    return c == 0x061C // Arabic letter mark
        || c == 0x200B // zero-width space
        || c == 0x200E || c == 0x200F // left-to-right and right-to-left marks
        || c == 0x2028 || c == 0x2029 // line and paragraph separators
        || (c >= 0x202A && c <= 0x202E) // embeddings, pop, overrides
        || (c >= 0x2060 && c <= 0x2064) // word joiner, invisible operators
        || (c >= 0x2066 && c <= 0x206F) // isolates, deprecated format controls
        || c == 0xFEFF // byte order mark, zero-width no-break space
        || (c >= 0xFFF9 && c <= 0xFFFB); // interlinear annotation
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Whether a C1 control, or ESC followed by its 7-bit form, opens a string
// that runs to a terminator: DCS, SOS, OSC, PM, APC.
bool opensString(char16_t c1)
{
    return c1 == 0x90 || c1 == 0x98 || c1 == 0x9D || c1 == 0x9E || c1 == 0x9F;
}

// The end of a CSI whose parameters start at position.
qsizetype skipControlSequence(QStringView text, qsizetype position)
{
    while (position < text.size()) {
        const char16_t c = text[position].unicode();
        if (c >= 0x40 && c <= 0x7E)
            return position + 1;
        if (c < 0x20 || c > 0x3F)
            // Not part of a CSI: the sequence ends before it, and the
            // character is judged on its own.
            return position;
        ++position;
    }
    return position;
}

// The end of a string whose body starts at position.
qsizetype skipString(QStringView text, qsizetype position)
{
    while (position < text.size()) {
        const char16_t c = text[position].unicode();
        if (c == bel || c == c1StringTerminator)
            return position + 1;
        if (c == esc && position + 1 < text.size() && text[position + 1] == u'\\')
            return position + 2;
        ++position;
    }
    return position;
}

// The end of the escape sequence that starts at position, with the ESC.
qsizetype skipEscape(QStringView text, qsizetype position)
{
    ++position;
    if (position >= text.size())
        return position;
    const char16_t next = text[position].unicode();
    if (next == u'[')
        return skipControlSequence(text, position + 1);
    if (next >= 0x40 && next <= 0x5F && opensString(char16_t(next + 0x40)))
        return skipString(text, position + 1);
    while (position < text.size() && text[position].unicode() >= 0x20 && text[position].unicode() <= 0x2F)
        ++position;
    if (position < text.size() && text[position].unicode() >= 0x30 && text[position].unicode() <= 0x7E)
        ++position;
    return position;
}

} // namespace

QString printableText(QStringView text, LineBreaks lineBreaks)
{
    const auto kept = [lineBreaks](char16_t c) {
        return lineBreaks == LineBreaks::KeepLineFeedsAndTabs && (c == u'\n' || c == u'\t');
    };
    // Every character handled here is one code unit, and none a surrogate.
    const auto needsWork = [&](QChar c) {
        const char16_t u = c.unicode();
        return (isControl(u) && !kept(u)) || isInvisibleFormatting(u);
    };
    if (std::none_of(text.begin(), text.end(), needsWork))
        return text.toString();

    QString printable;
    printable.reserve(text.size());
    qsizetype position = 0;
    while (position < text.size()) {
        const char16_t c = text[position].unicode();
        if (c == esc) {
            position = skipEscape(text, position);
        } else if (c == c1Csi) {
            position = skipControlSequence(text, position + 1);
        } else if (opensString(c)) {
            position = skipString(text, position + 1);
        } else {
            if (!needsWork(text[position]))
                printable.append(text[position]);
            ++position;
        }
    }
    return printable;
}

} // namespace tolka
