// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Characters as grapheme clusters, and the case-insensitive phrase search
// that reports its match in the original text.

#include "core/CharacterClasses.h"

#include <QTest>

using tolka::TextRange;
using namespace Qt::StringLiterals;

// Feeds strings to the phrase search, the character counts and the prefix and suffix checks, and
// compares results given in UTF-16 code units. Data functions fill tables that the slots of the
// same name fetch row by row; the other slots check fixed strings directly. Two rules run through
// the cases: a match or prefix must not cut a character in two, and a range is measured in the
// original text, not in its folded form. The optional range is declared as a metatype because it
// is itself a table column.
Q_DECLARE_METATYPE(std::optional<TextRange>)

class CharacterClassesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findCaseInsensitive_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<std::optional<TextRange>>("expected");
        // A named empty optional has the column's exact type; a bare std::nullopt has a type of
        // its own.
        const std::optional<TextRange> none;
        QTest::newRow("plain match") << "say new line now"
                                     << "new line" << std::optional(TextRange{4, 8});
        QTest::newRow("upper case text") << "NEW LINE"
                                         << "new line" << std::optional(TextRange{0, 8});
        QTest::newRow("inside a longer word") << "renew lines"
                                              << "new line" << std::optional(TextRange{2, 8});
        QTest::newRow("first of two") << "a list, a list"
                                      << "a list" << std::optional(TextRange{0, 6});
        QTest::newRow("absent") << "newline"
                                << "new line" << none;
        QTest::newRow("sharp s folds to ss") << "STRASSE" << u"straße"_s << std::optional(TextRange{0, 7});
        // Folding gives "strasse", where "ss" is two units, yet the range maps back to the single
        // ß at position 4. In the next row "se" would begin at the second of those units, in the
        // middle of ß, so nothing matches.
        QTest::newRow("ss found as the sharp s it came from") << u"Straße"_s << "SS" << std::optional(TextRange{4, 1});
        QTest::newRow("match may not start inside a folding") << u"Straße"_s << "se" << none;
        QTest::newRow("long s folds to s") << u"aſ a liſt"_s << "as a list" << std::optional(TextRange{0, 9});
        QTest::newRow("kelvin sign folds to k")
            << u"ma\u212Ae this a list"_s << "make this a list" << std::optional(TextRange{0, 16});
        QTest::newRow("greek final sigma") << u"ΟΔΟΣ οδός"_s << u"οδοσ"_s << std::optional(TextRange{0, 4});
        // The thumb and its skin tone take two code units apiece and the space one, so the phrase
        // starts at 5.
        QTest::newRow("range counts code units after an emoji")
            << u"👍🏽 new line"_s << "NEW LINE" << std::optional(TextRange{5, 8});
        // The accent belongs to the e of the first "line", so a match at 0 would split that
        // character; the search goes on and finds the phrase at 14.
        QTest::newRow("match may not end inside a character")
            << u"new line\u0301 and new line"_s << "new line" << std::optional(TextRange{14, 8});
        QTest::newRow("match may not start inside a character") << u"e\u0301new line"_s << u"\u0301new line"_s << none;
        QTest::newRow("dotted capital I is not i") << u"NEW LİNE"_s << "new line" << none;
    }

    void findCaseInsensitive()
    {
        QFETCH(QString, text);
        QFETCH(QString, phrase);
        QFETCH(std::optional<TextRange>, expected);
        const auto found = tolka::findCaseInsensitive(text, phrase);
        // Compared first because a failing QCOMPARE returns, so found is not dereferenced below
        // unless it holds a range.
        QCOMPARE(found.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(found->position, expected->position);
            QCOMPARE(found->length, expected->length);
        }
    }

    void findFromOffsetSkipsEarlierMatches()
    {
        const tolka::CaseInsensitiveText text(QStringLiteral("new line, NEW LINE, New Line"));
        QCOMPARE(text.find(u"new line", 0), std::optional(TextRange{0, 8}));
        QCOMPARE(text.find(u"new line", 1), std::optional(TextRange{10, 8}));
        QCOMPARE(text.find(u"new line", 18), std::optional(TextRange{20, 8}));
        QVERIFY(!text.find(u"new line", 21));
    }

    void characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<qsizetype>("firstLength");
        QTest::addColumn<qsizetype>("lastLength");
        QTest::newRow("empty") << QString() << qsizetype(0) << qsizetype(0) << qsizetype(0);
        QTest::newRow("ascii") << "abc" << qsizetype(3) << qsizetype(1) << qsizetype(1);
        QTest::newRow("combining accent") << u"e\u0301te\u0301"_s << qsizetype(3) << qsizetype(2) << qsizetype(2);
        QTest::newRow("emoji with skin tone") << u"👍🏽!"_s << qsizetype(2) << qsizetype(4) << qsizetype(1);
        // Three emoji of two units and two joiners of one make a last character of 8.
        QTest::newRow("family emoji") << u"a👨‍👩‍👧"_s << qsizetype(2) << qsizetype(1) << qsizetype(8);
        QTest::newRow("CR LF is one character") << "a\r\n" << qsizetype(2) << qsizetype(1) << qsizetype(2);
    }

    void characters()
    {
        QFETCH(QString, text);
        QTEST(tolka::characterCount(text), "count");
        QTEST(tolka::firstCharacterLength(text), "firstLength");
        QTEST(tolka::lastCharacterLength(text), "lastLength");
    }

    void prefixesEndOnCharacterBoundaries()
    {
        QVERIFY(tolka::hasCharacterPrefix(u"-> x", u"-> "));
        // The accent combines with the space that ends the prefix, so the prefix would stop inside
        // a character.
        QVERIFY(!tolka::hasCharacterPrefix(u"-> \u0301x", u"-> "));
        QVERIFY(tolka::hasCharacterPrefix(u"\"", u"\""));
        QVERIFY(tolka::hasCharacterSuffix(u"x\"", u"\""));
        QVERIFY(!tolka::hasCharacterSuffix(u"x\"\u0301", u"\""));
        // Here the suffix would start inside the accented e, although the code units match.
        QVERIFY(!tolka::hasCharacterSuffix(u"e\u0301", u"\u0301"));
    }
};

QTEST_GUILESS_MAIN(CharacterClassesTest)
#include "test_character_classes.moc"
