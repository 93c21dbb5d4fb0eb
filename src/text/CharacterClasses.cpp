#include "text/CharacterClasses.h"

#include <QChar>

namespace tolka {

bool isWhitespace(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(char32_t c)
{
    if (isWhitespace(c))
        return true;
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

} // namespace tolka
