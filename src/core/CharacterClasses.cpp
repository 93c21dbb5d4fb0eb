// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/CharacterClasses.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace tolka {

bool isWhitespace(char32_t c)
{
    // The tab is a control character by category, so the test for space separators would miss it.
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(char32_t c)
{
    if (isWhitespace(c))
        return true;
    // These are control characters too and have to be named by value; the category test below
    // finds the line and paragraph separators.
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    const auto category = QChar::category(c);
    return category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

namespace {

template <typename Predicate>
QString trimmedBy(const QString &text, Predicate inClass)
{
    // Every character of both classes lies in the Basic Multilingual Plane,
    // so a surrogate code unit is never trimmed.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && inClass(text.at(begin).unicode()))
        ++begin;
    // Stopping at `begin` keeps the two ends from crossing when the whole text is in the class;
    // the result is then empty.
    while (end > begin && inClass(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmedWhitespace(const QString &text)
{
    return trimmedBy(text, isWhitespace);
}

QString trimmedWhitespaceAndNewlines(const QString &text)
{
    return trimmedBy(text, isWhitespaceOrNewline);
}

namespace {

QTextBoundaryFinder graphemes(QStringView text)
{
    // The finder works on the caller's characters without copying them, so the text must outlive
    // it.
    return QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
}

bool isCharacterBoundaryIn(QStringView text, qsizetype position)
{
    // Both ends of a text count as boundaries, which also lets an empty prefix or suffix match.
    if (position <= 0 || position >= text.size())
        return true;
    auto finder = graphemes(text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

// Appends the full case folding of the code units to `out`. Qt's own
// toCaseFolded() applies only the simple one-to-one foldings, so "ß" would
// not match "ss"; ICU has the full table.
void appendCaseFolded(QString &out, const QChar *units, qsizetype count)
{
    // ASCII is folded here without calling ICU: "A" to "Z" move up by 32 and the rest stays.
    if (count == 1 && units[0].unicode() < 0x80) {
        const char16_t c = units[0].unicode();
        out.append(QChar(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c));
        return;
    }
    // No code point folds to more than three code units.
    char16_t buffer[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(buffer, 8, reinterpret_cast<const char16_t *>(units), int32_t(count),
                                         U_FOLD_CASE_DEFAULT, &status);
    // Units that cannot be folded are kept as they are, so they still match themselves.
    if (U_FAILURE(status) || length > 8)
        out.append(units, count);
    else
        out.append(reinterpret_cast<const QChar *>(buffer), length);
}

} // namespace

qsizetype characterCount(QStringView text)
{
    auto finder = graphemes(text);
    qsizetype count = 0;
    // The finder starts at 0 and reports the end of each character, then -1: "ab" gives 1 and 2,
    // hence a count of 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

qsizetype firstCharacterLength(QStringView text)
{
    if (text.isEmpty())
        return 0;
    auto finder = graphemes(text);
    return finder.toNextBoundary();
}

qsizetype lastCharacterLength(QStringView text)
{
    if (text.isEmpty())
        return 0;
    auto finder = graphemes(text);
    finder.toEnd();
    // From the end, the previous boundary is where the last character starts, so the difference is
    // its length in code units.
    return text.size() - finder.toPreviousBoundary();
}

bool hasCharacterPrefix(QStringView text, QStringView prefix)
{
    return text.startsWith(prefix) && isCharacterBoundaryIn(text, prefix.size());
}

bool hasCharacterSuffix(QStringView text, QStringView suffix)
{
    return text.endsWith(suffix) && isCharacterBoundaryIn(text, text.size() - suffix.size());
}

QString caseFolded(QStringView text)
{
    QString folded;
    folded.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair must be folded as one code point; an unpaired half is passed on alone.
        const qsizetype units =
            (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        appendCaseFolded(folded, text.data() + i, units);
        i += units;
    }
    return folded;
}

CaseInsensitiveText::CaseInsensitiveText(QString text) : m_text(std::move(text))
{
    const qsizetype size = m_text.size();
    m_folded.reserve(size);
    m_origin.reserve(size + 1);
    m_foldedAt.resize(size + 1);
    for (qsizetype i = 0; i < size;) {
        const qsizetype units =
            (m_text.at(i).isHighSurrogate() && i + 1 < size && m_text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        // The two tables map between text and folding, whose lengths may differ. "Maße" folds to
        // "masse": m_foldedAt is 0, 1, 2, 4, 5 and m_origin is 0, 1, 2, 2, 3, 4.
        m_foldedAt[i] = m_folded.size();
        appendCaseFolded(m_folded, m_text.constData() + i, units);
        m_origin.resize(m_folded.size(), i);
        // A search that starts in the middle of a surrogate pair begins with the next code point's
        // folding.
        if (units == 2)
            m_foldedAt[i + 1] = m_folded.size();
        i += units;
    }
    m_foldedAt[size] = m_folded.size();
    m_origin.push_back(size);
}

bool CaseInsensitiveText::isCharacterBoundary(qsizetype position) const
{
    // The filled table has at least one entry, so empty means not computed yet. This const method
    // writes it without a lock, so one object must not be searched from two threads at once.
    if (m_boundaries.empty()) {
        m_boundaries.assign(m_text.size() + 1, false);
        auto finder = graphemes(m_text);
        m_boundaries[0] = true;
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
            m_boundaries[at] = true;
    }
    return m_boundaries[position];
}

std::optional<TextRange> CaseInsensitiveText::find(QStringView phrase, qsizetype from) const
{
    const QString needle = caseFolded(phrase);
    // An empty phrase would match everywhere, and the look at `end - 1` below would fall before
    // the table.
    if (needle.isEmpty() || from > m_text.size())
        return std::nullopt;
    for (qsizetype at = m_folded.indexOf(needle, m_foldedAt[from]); at != -1; at = m_folded.indexOf(needle, at + 1)) {
        const qsizetype end = at + needle.size();
        // A match that begins or ends inside the folding of one code point
        // ("s" inside the "ss" of "ß") does not cover whole characters.
        const bool startsOnCodePoint = at == 0 || m_origin[at - 1] != m_origin[at];
        // Searching "s" in "ß", whose m_origin is 0, 0, 1, fails at 0 because the match ends
        // inside the folding, and at 1 because it starts there. The extra last entry keeps `end`
        // valid for a match at the end of the text.
        const bool endsOnCodePoint = m_origin[end - 1] != m_origin[end];
        if (!startsOnCodePoint || !endsOnCodePoint)
            continue;
        // Positions go back to the original text, so the length may differ from the phrase's: "ss"
        // in "Maße" is found at 2 with length 1.
        const qsizetype start = m_origin[at];
        const qsizetype stop = m_origin[end];
        if (isCharacterBoundary(start) && isCharacterBoundary(stop))
            return TextRange{start, stop - start};
    }
    return std::nullopt;
}

std::optional<TextRange> findCaseInsensitive(const QString &text, QStringView phrase)
{
    // This folds the whole text on each call; for several searches in one text, keep a
    // CaseInsensitiveText instead.
    return CaseInsensitiveText(text).find(phrase);
}

} // namespace tolka
