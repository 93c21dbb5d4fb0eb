// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What Tolka prints of outside text: control characters and whole escape
// sequences removed, the invisible characters that move text gone, the rest
// untouched.

#include "core/PrintableText.h"

#include <QTest>

using namespace tolka;
using namespace Qt::StringLiterals;

// Runs strings holding terminal escape sequences, control characters and invisible Unicode
// characters through printableText and compares what is left. Each row names the input, a line
// break mode and the expected text; the mode decides whether line feeds and tabs survive. Letters
// placed around the removed parts show that a sequence goes as a whole and takes no neighbouring
// text with it. The mode's enum is declared as a metatype because it is a table column.
Q_DECLARE_METATYPE(tolka::LineBreaks)

class PrintableTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void printableText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<LineBreaks>("lineBreaks");
        QTest::addColumn<QString>("expected");
        const LineBreaks remove = LineBreaks::Remove;
        const LineBreaks keep = LineBreaks::KeepLineFeedsAndTabs;

        QTest::newRow("plain text stays")
            << u"Zürich, 東京 👨‍👩‍👧"_s << remove << u"Zürich, 東京 👨‍👩‍👧"_s;
        // These two invisible characters carry meaning, for instance in joined emoji, so they
        // stay, unlike the zero-width space further down.
        QTest::newRow("joiner and non-joiner stay") << u"a\u200Cb\u200Dc"_s << remove << u"a\u200Cb\u200Dc"_s;
        QTest::newRow("a damaged model file: title and clear screen")
            << u"garbage\x1b]0;PWNED\x07\x1b[2J\n"_s << remove << u"garbage"_s;
        QTest::newRow("CSI colour, parameters and all") << u"\x1b[31mred\x1b[0m"_s << remove << u"red"_s;
        // The question mark is a private parameter, and the space before q is an intermediate
        // byte; both belong to the sequence, which ends at h and at q.
        QTest::newRow("CSI with private parameters and an intermediate")
            << u"a\x1b[?2004hb\x1b[1 qc"_s << remove << u"abc"_s;
        QTest::newRow("end of bracketed paste") << u"Send it.\x1b[201~rm"_s << remove << u"Send it.rm"_s;
        QTest::newRow("C1 CSI") << u"a\u009b2Jb"_s << remove << u"ab"_s;
        QTest::newRow("OSC ended by ST") << u"a\x1b]52;c;aGk=\x1b\\b"_s << remove << u"ab"_s;
        QTest::newRow("C1 OSC ended by C1 ST") << u"a\u009d0;x\u009cb"_s << remove << u"ab"_s;
        QTest::newRow("unterminated OSC runs to the end") << u"a\x1b]0;title"_s << remove << u"a"_s;
        // The literal is split so that the c is not read as a further hex digit of \x07. The first
        // string ends at ESC backslash, the second at BEL.
        QTest::newRow("DCS and APC strings") << u"a\x1bPq#0\x1b\\b\x1b_x\x07"
                                                "c"_s
                                             << remove << u"abc"_s;
        QTest::newRow("charset designation") << u"a\x1b(Bb"_s << remove << u"ab"_s;
        QTest::newRow("reset and keypad mode") << u"a\x1b"
                                                  "cb\x1b=c"_s
                                               << remove << u"abc"_s;
        QTest::newRow("ESC at the end") << u"a\x1b"_s << remove << u"a"_s;
        // The second ESC begins a sequence of its own and is not swallowed as the character that
        // follows the first.
        QTest::newRow("two ESCs") << u"a\x1b\x1b[1mb"_s << remove << u"ab"_s;
        // The line feed breaks the sequence off: ESC, bracket and 1 go, while b stays and is not
        // taken as the final byte.
        QTest::newRow("control inside a CSI goes on its own") << u"a\x1b[1\nb"_s << keep << u"a\nb"_s;
        // The length is given because the text contains a NUL, at which a search for the end would
        // stop: six letters and five controls make 11.
        QTest::newRow("NUL, BEL, backspace, CR, DEL")
            << QString::fromUtf16(u"a\u0000b\u0007c\u0008d\re\u007Ff", 11) << remove << u"abcdef"_s;
        QTest::newRow("other C1 controls") << u"a\u0085b\u0080c\u0099d"_s << remove << u"abcd"_s;
        QTest::newRow("C1 APC runs to its terminator") << u"a\u009Fx\u009Cb"_s << remove << u"ab"_s;
        QTest::newRow("line separator, bidi marks, byte order mark")
            << u"a\u2028b\u2029c\u200Fd\u200Ee\uFEFFf\u061Cg"_s << remove << u"abcdefg"_s;
        QTest::newRow("overrides, embeddings and isolates")
            << u"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069"_s << remove << u"abcdefgh"_s;
        QTest::newRow("zero-width space and word joiner") << u"a\u200Bb\u2060c"_s << remove << u"abc"_s;
        QTest::newRow("line feed and tab removed in one line") << u"a\nb\tc"_s << remove << u"abc"_s;
        // The carriage return goes even in this mode, so CR LF becomes a single line feed.
        QTest::newRow("line feed and tab kept in cleaned text") << u"a\nb\tc\r\n"_s << keep << u"a\nb\tc\n"_s;
    }

    void printableText()
    {
        QFETCH(QString, text);
        QFETCH(LineBreaks, lineBreaks);
        QTEST(tolka::printableText(text, lineBreaks), "expected");
    }
};

QTEST_GUILESS_MAIN(PrintableTextTest)
#include "test_printable_text.moc"
