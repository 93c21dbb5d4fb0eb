// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The character classes of text handling.
// Whitespace: general category Zs plus the tab.
// Whitespace and newlines: whitespace, plus categories Zl and Zp, plus
// U+000A to U+000D and U+0085.
// Trimming removes characters of a class from both ends only.
//
// A character is a user-perceived character, an extended grapheme cluster:
// "e" followed by a combining acute accent is one character, and so is an
// emoji with a skin-tone modifier. Case-insensitive matching compares full
// Unicode case foldings without a locale, so "STRASSE" matches "straße".

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace tolka {

bool isWhitespace(char32_t c);
bool isWhitespaceOrNewline(char32_t c);

QString trimmedWhitespace(const QString &text);
QString trimmedWhitespaceAndNewlines(const QString &text);

// The number of characters (grapheme clusters).
qsizetype characterCount(QStringView text);
// Code units of the first and the last character; 0 for an empty text.
qsizetype firstCharacterLength(QStringView text);
qsizetype lastCharacterLength(QStringView text);

// Whether the text begins (ends) with the given characters: the code units
// match and the match ends (begins) on a character boundary, so "e" is not a
// prefix of "e" plus a combining accent.
bool hasCharacterPrefix(QStringView text, QStringView prefix);
bool hasCharacterSuffix(QStringView text, QStringView suffix);

// The full Unicode case folding, without a locale.
QString caseFolded(QStringView text);

// A range of code units in a text.
struct TextRange {
    qsizetype position = 0;
    qsizetype length = 0;
    qsizetype end() const { return position + length; }
    bool operator==(const TextRange &) const = default;
};

// A text prepared for repeated case-insensitive searches. A match may lie
// inside a longer word, but it starts and ends on character boundaries, and
// it is reported as the range it covers in the original text.
class CaseInsensitiveText {
public:
    explicit CaseInsensitiveText(QString text);

    const QString &text() const { return m_text; }
    // The first match of the phrase that starts at or after the code unit
    // offset `from` of the original text.
    std::optional<TextRange> find(QStringView phrase, qsizetype from = 0) const;

private:
    bool isCharacterBoundary(qsizetype position) const;

    QString m_text;
    QString m_folded;
    // For each code unit of the folding: where its code point starts in the
    // original text. One more entry at the end holds the text's length.
    std::vector<qsizetype> m_origin;
    // For each code unit of the original text, plus its end: where the
    // folding of the code point starting there begins.
    std::vector<qsizetype> m_foldedAt;
    // Character boundaries, computed on the first candidate match.
    mutable std::vector<bool> m_boundaries;
};

// The first case-insensitive match of the phrase in the text.
std::optional<TextRange> findCaseInsensitive(const QString &text, QStringView phrase);

} // namespace tolka
