// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The recording card's content per state, its head-cut detail line, and
// where it is placed in Qt's global coordinates: positionPanel, and the
// popup's placement next to the tray icon.

#include "CoordinatorFakes.h"

#include "ui/OverlayPresentation.h"
#include "ui/RecordingOverlayViewModel.h"
#include "ui/WindowPlacement.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTest>

using namespace tolka;
using namespace tolka::test;

// Checks what the recording card shows and where the card and the tray popup go, mostly by handing
// plain values to free functions and comparing the results. The table tests come in pairs: a _data
// slot fills rows, and the slot named like it runs once for each row, with QTEST comparing a
// result to the named column. The text tests fix the font at 12 pixels and use wrappedLineCount()
// to judge what elideHead() returns. One test goes through a coordinator fixture instead, to see
// the view model follow a dictation. The declarations here let these types be table columns.
Q_DECLARE_METATYPE(tolka::NamedColor)
Q_DECLARE_METATYPE(QList<tolka::ScreenArea>)
Q_DECLARE_METATYPE(std::optional<qsizetype>)
Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(tolka::ScreenArea)

namespace {

// Two 1920 × 1080 screens side by side, the primary at the left; each with
// a 30-pixel panel at its bottom.
const ScreenArea leftScreen{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050)};
// Starts at x 1920, right after the left screen's last column, 1919. The seam rows of
// positionPanel_data() rely on there being neither a gap nor an overlap.
const ScreenArea rightScreen{QRect(1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1050)};

} // namespace

class OverlayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void content_data()
    {
        QTest::addColumn<TolkaState>("state");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<NamedColor>("dot");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        // Idle must show nothing even when a transcript is still there, hence "left over" with an
        // empty detail.
        QTest::newRow("idle") << TolkaState::idle() << "left over" << NamedColor::Clear << ""
                              << "";
        QTest::newRow("recording, nothing heard") << TolkaState::recording() << "" << NamedColor::Red << "Listening"
                                                  << "";
        QTest::newRow("recording with transcript")
            << TolkaState::recording() << "hello there" << NamedColor::Red << "Listening"
            << "hello there";
        // From here on the transcript is passed in but no longer shown: the detail line carries it
        // only while recording.
        QTest::newRow("processing") << TolkaState::processing() << "hello" << NamedColor::Blue << "Cleaning up\u2026"
                                    << "";
        QTest::newRow("inserting") << TolkaState::inserting() << "hello." << NamedColor::Green << "Inserting\u2026"
                                   << "";
        QTest::newRow("error") << TolkaState::error("No speech detected.") << "" << NamedColor::Orange << "Tolka"
                               << "No speech detected.";
        // With no message the title still says that something went wrong, and the detail stays
        // empty.
        QTest::newRow("error without a message") << TolkaState::error(QString()) << "" << NamedColor::Orange << "Tolka"
                                                 << "";
    }

    void content()
    {
        QFETCH(TolkaState, state);
        QFETCH(QString, transcript);
        const OverlayPresentation content = overlayPresentation(state, transcript);
        QTEST(content.dotColor, "dot");
        QTEST(content.title, "title");
        QTEST(content.detail, "detail");
    }

    void detailKeepsTheEndOfALongTranscript()
    {
        QFont font = QGuiApplication::font();
        font.setPixelSize(12);
        const qreal width = 332;
        QString text;
        // The numbers make each word different, so the checks on the end of the text cannot match
        // at some earlier place.
        for (int i = 1; i <= 60; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        text += QStringLiteral("the last words");

        const QString cut = elideHead(text, font, width, 2);
        QVERIFY(cut.startsWith(QChar(0x2026)));
        QVERIFY(cut.endsWith(QStringLiteral("the last words")));
        // mid(1) drops the ellipsis. What is left must be an unchanged tail of the source, with
        // nothing trimmed or replaced inside it.
        QVERIFY(text.endsWith(cut.mid(1)));
        QCOMPARE(wrappedLineCount(cut, font, width), 2);
        // One more character from the front would no longer fit.
        const qsizetype kept = cut.size() - 1;
        // The size less one leaves out the ellipsis. The text is plain ASCII, so one more QChar is
        // one more whole character. Together with the two lines checked above, this shows that no
        // more was cut than had to be.
        QVERIFY(wrappedLineCount(QChar(0x2026) + text.right(kept + 1), font, width) > 2);

        // Text that fits comes back as it is, without an ellipsis, and an empty text does not turn
        // into a lone ellipsis.
        QCOMPARE(elideHead(QStringLiteral("short"), font, width, 2), QStringLiteral("short"));
        QCOMPARE(elideHead(QString(), font, width, 2), QString());
    }

    // Only the tail that can show is laid out; what shows is what laying out
    // the whole transcript would show.
    void longTranscriptsShowTheSameTail_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<QString>("word");
        QTest::newRow("a few lines") << 40 << "word";
        // Makes 40900 characters: 3000 times nine letters and a space, 10893 digits, and the seven
        // of "the end".
        QTest::newRow("a long hands-free dictation") << 3000 << "dictation";
        QTest::newRow("narrow characters") << 2000 << "il";
        // One pass of the loop gives a single run of 5000 letters, so the only spaces are those
        // around the closing words.
        QTest::newRow("no spaces to break at") << 1 << QString(5000, QLatin1Char('m'));
    }

    void longTranscriptsShowTheSameTail()
    {
        QFETCH(int, words);
        QFETCH(QString, word);
        QFont font = QGuiApplication::font();
        font.setPixelSize(12);
        const qreal width = 332;
        QString text;
        for (int i = 1; i <= words; ++i)
            text += word + QString::number(i) + QLatin1Char(' ');
        text += QStringLiteral("the end");

        // The whole text laid out: the first start whose tail fits.
        const QString ellipsis(QChar(0x2026));
        // Bisects over the start of the tail: low moves past starts that need more than two lines,
        // high stays on one that fits. It relies on a shorter tail not needing more lines. For the
        // 40-word row the text has 278 characters, so the first start tried is 139. Even the
        // longest row takes at most 16 layouts.
        qsizetype low = 0, high = text.size();
        while (low < high) {
            const qsizetype middle = (low + high) / 2;
            if (wrappedLineCount(ellipsis + text.mid(middle), font, width) <= 2)
                high = middle;
            else
                low = middle + 1;
        }
        // The expected text has an ellipsis in any case, so a row must be too long for two lines;
        // elideHead() would return a shorter text bare.
        QCOMPARE(elideHead(text, font, width, 2), ellipsis + text.mid(low));
    }

    void detailCutsBetweenWholeCharacters()
    {
        QFont font = QGuiApplication::font();
        font.setPixelSize(12);
        // Flags are two code points each; a cut inside one would leave half.
        const QString text = QString(200, QLatin1Char('a')) + QStringLiteral("\U0001F1F8\U0001F1EA").repeated(30);
        const QString cut = elideHead(text, font, 200, 2);
        QVERIFY(cut.startsWith(QChar(0x2026)));
        // Each flag is two code points of two UTF-16 units, four QChars in all. A low surrogate
        // right after the ellipsis would mean that a code point had been split.
        QVERIFY(!QChar::isLowSurrogate(cut.at(1).unicode()));
        QVERIFY(text.endsWith(cut.mid(1)));
    }

    void viewModelCutsTheDetailAndFollowsTheState()
    {
        CoordinatorFixture f;
        // The model gets only the coordinator's status. Nothing calls the model between the steps
        // below, so each new value must have reached it from there.
        RecordingOverlayViewModel model(DictationStatus::of(*f.coordinator));
        QCOMPARE(model.title(), QString());
        f.coordinator->startRecording();
        QCOMPARE(model.title(), QStringLiteral("Listening"));
        QVERIFY(!model.showsDetail());
        // Feeds the transcript in through the fake's callback. It has 40 times 12 characters plus
        // 7, 487 in all, too many to show whole, so the detail must arrive already cut.
        f.transcription->onTranscript(QStringLiteral("lorem ipsum ").repeated(40) + QStringLiteral("the end"));
        QVERIFY(model.showsDetail());
        QVERIFY(model.detail().startsWith(QChar(0x2026)));
        QVERIFY(model.detail().endsWith(QStringLiteral("the end")));
    }

    void positionPanel_data()
    {
        QTest::addColumn<QList<ScreenArea>>("screens");
        // An index into the screens column; empty when there is no primary screen. An empty frame
        // below means that the card has no place.
        QTest::addColumn<std::optional<qsizetype>>("primary");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSizeF>("fitting");
        QTest::addColumn<std::optional<QRect>>("frame");

        const QList<ScreenArea> sideBySide{leftScreen, rightScreen};
        // Returns the optional, not a bare QRect, because a value streamed into a row must have
        // exactly its column's type.
        const auto at = [](int x, int y, int width, int height) {
            return std::optional<QRect>(QRect(x, y, width, height));
        };
        // The available areas end at y 1050; the card's bottom edge sits 90
        // above that, so a 60-high card starts at 1050 - 90 - 60 = 900.
        QTest::newRow("pointer on the second screen") << sideBySide << std::optional<qsizetype>(0) << QPoint(2500, 400)
                                                      << QSizeF(300, 60) << at(1920 + 960 - 150, 900, 300, 60);
        QTest::newRow("pointer on the first screen")
            << sideBySide << std::optional<qsizetype>(0) << QPoint(10, 10) << QSizeF(300, 60) << at(810, 900, 300, 60);
        // The primary is the other screen on purpose: falling back to it would give x 2730 instead
        // of 960 - 150 = 810.
        QTest::newRow("seam: the last pixel column of screen 1")
            << sideBySide << std::optional<qsizetype>(1) << QPoint(1919, 500) << QSizeF(300, 60)
            << at(810, 900, 300, 60);
        QTest::newRow("seam: the first pixel column of screen 2")
            << sideBySide << std::optional<qsizetype>(0) << QPoint(1920, 500) << QSizeF(300, 60)
            << at(1920 + 810, 900, 300, 60);
        QTest::newRow("seam: the top pixel row of the primary screen")
            << sideBySide << std::optional<qsizetype>(1) << QPoint(100, 0) << QSizeF(300, 60) << at(810, 900, 300, 60);
        // Row 1079 lies on the screen but below its available area, which ends at 1049. The
        // pointer's screen must therefore be found by the full geometry, and only the placement
        // uses the available area.
        QTest::newRow("seam: the bottom pixel row, under the panel")
            << sideBySide << std::optional<qsizetype>(1) << QPoint(100, 1079) << QSizeF(300, 60)
            << at(810, 900, 300, 60);
        // No screen contains the point, so index 1 decides: 1920 + 960 - 150 = 2730.
        QTest::newRow("pointer outside every screen: the primary screen")
            << sideBySide << std::optional<qsizetype>(1) << QPoint(5000, 5000) << QSizeF(300, 60)
            << at(1920 + 810, 900, 300, 60);
        // Both sides are raised to the minimum before centring, which gives x 850 and y 910.
        // Centring the 120-pixel width first would put the card off centre.
        QTest::newRow("narrow, short content: at least 220 by 50")
            << sideBySide << std::optional<qsizetype>(0) << QPoint(10, 10) << QSizeF(120, 37)
            << at(960 - 110, 1050 - 90 - 50, 220, 50);
        QTest::newRow("exactly 220 wide stays 220") << sideBySide << std::optional<qsizetype>(0) << QPoint(10, 10)
                                                    << QSizeF(220, 50) << at(960 - 110, 1050 - 90 - 50, 220, 50);
        QTest::newRow("wide content keeps its width") << sideBySide << std::optional<qsizetype>(0) << QPoint(10, 10)
                                                      << QSizeF(360, 72) << at(960 - 180, 1050 - 90 - 72, 360, 72);
        // The exact left edge is 960 - 150.5 = 809.5, which rounds to 810.
        QTest::newRow("odd width: centred to the nearest pixel")
            << sideBySide << std::optional<qsizetype>(0) << QPoint(10, 10) << QSizeF(301, 61)
            << at(810, 1050 - 90 - 61, 301, 61);

        // Only the bottom of the available area counts: a panel at the top
        // moves nothing.
        const QList<ScreenArea> topPanel{{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)}};
        QTest::newRow("panel at the top of the screen") << topPanel << std::optional<qsizetype>(0) << QPoint(10, 500)
                                                        << QSizeF(300, 60) << at(810, 1080 - 90 - 60, 300, 60);
        // A 1280 × 1024 screen above the primary one, at negative y.
        const QList<ScreenArea> stacked{leftScreen, {QRect(0, -1024, 1280, 1024), QRect(0, -1024, 1280, 1024)}};
        // The available area of the upper screen ends at y 0, so the card starts at -150. Its x is
        // half of 1280 less 150, 490.
        QTest::newRow("pointer on a screen above the primary")
            << stacked << std::optional<qsizetype>(0) << QPoint(100, -500) << QSizeF(300, 60)
            << at(640 - 150, -90 - 60, 300, 60);
        // A screen whose available area starts away from its origin: a
        // panel down the left side.
        const QList<ScreenArea> leftPanel{{QRect(0, 0, 1920, 1080), QRect(64, 0, 1856, 1080)}};
        // The centre of the free area is 64 + 928 = 992, so the card starts at 842. Centring on
        // the whole screen would give 810.
        QTest::newRow("panel at the left: centred on what is left")
            << leftPanel << std::optional<qsizetype>(0) << QPoint(500, 500) << QSizeF(300, 60)
            << at(64 + 928 - 150, 1080 - 90 - 60, 300, 60);

        QTest::newRow("no screens at all") << QList<ScreenArea>{} << std::optional<qsizetype>() << QPoint(0, 0)
                                           << QSizeF(300, 60) << std::optional<QRect>();
        // The screens exist, but the pointer is on neither and there is no index to fall back on,
        // so no frame may come back.
        QTest::newRow("pointer outside, no primary screen")
            << sideBySide << std::optional<qsizetype>() << QPoint(-50, -50) << QSizeF(300, 60)
            << std::optional<QRect>();
    }

    void positionPanel()
    {
        QFETCH(QList<ScreenArea>, screens);
        QFETCH(std::optional<qsizetype>, primary);
        QFETCH(QPoint, pointer);
        QFETCH(QSizeF, fitting);
        // The qualified name is needed: inside the class, positionPanel means this slot.
        QTEST(tolka::positionPanel(screens, primary, pointer, fitting), "frame");
    }

    void popupOrigin_data()
    {
        QTest::addColumn<ScreenArea>("screen");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("origin");

        // 1920 x 1080 with a 24-pixel panel on one edge.
        const ScreenArea top{QRect(0, 0, 1920, 1080), QRect(0, 24, 1920, 1056)};
        const ScreenArea bottom{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1056)};
        const ScreenArea left{QRect(0, 0, 1920, 1080), QRect(24, 0, 1896, 1080)};
        const ScreenArea right{QRect(0, 0, 1920, 1080), QRect(0, 0, 1896, 1080)};
        const QSize small(280, 300);
        const QSize grown(280, 520);

        // The icon covers columns 1000 to 1023, and QRect::center() rounds their middle down to
        // 1011. A popup 280 wide therefore starts at 871.
        QTest::newRow("top panel: centred below the icon")
            << top << QRect(1000, 0, 24, 24) << small << QPoint(1011 - 140, 24 + popupAnchorGap);
        QTest::newRow("top panel, grown: the top edge stays below the icon")
            << top << QRect(1000, 0, 24, 24) << grown << QPoint(1011 - 140, 24 + popupAnchorGap);
        QTest::newRow("bottom panel: above the icon")
            << bottom << QRect(1000, 1056, 24, 24) << small << QPoint(1011 - 140, 1056 - popupAnchorGap - 300);
        // The popup is 220 pixels taller than in the row before, and its top moves up by just that
        // much, so it never grows over the icon.
        QTest::newRow("bottom panel, grown: the bottom edge stays above the icon")
            << bottom << QRect(1000, 1056, 24, 24) << grown << QPoint(1011 - 140, 1056 - popupAnchorGap - 520);
        QTest::newRow("left panel: beside the icon, centred on it")
            << left << QRect(0, 500, 24, 24) << small << QPoint(24 + popupAnchorGap, 511 - 150);
        QTest::newRow("right panel: beside the icon, at its left")
            << right << QRect(1896, 500, 24, 24) << small << QPoint(1896 - popupAnchorGap - 280, 511 - 150);
        // Centred on the icon's middle, y 1061, the popup would run from 801 to 1321. It is moved
        // up to end at 1080 and so starts at 560.
        QTest::newRow("left panel, icon at its foot: lifted onto the screen")
            << left << QRect(0, 1050, 24, 24) << grown << QPoint(24 + popupAnchorGap, 1080 - 520);
        // Centring on column 1909 would start at 1769 and end at 2049, past the screen's 1920
        // columns, so the popup is moved left to 1640.
        QTest::newRow("top panel, icon at the right edge: kept on screen")
            << top << QRect(1900, 0, 20, 24) << small << QPoint(1920 - 280, 24 + popupAnchorGap);
        // Centring on column 9 would start at -131; the left edge of the free area holds it at 0.
        QTest::newRow("top panel, icon at the left edge: kept on screen")
            << top << QRect(0, 0, 20, 24) << small << QPoint(0, 24 + popupAnchorGap);
        QTest::newRow("taller than the free area: from its top")
            << bottom << QRect(1000, 1056, 24, 24) << QSize(280, 2000) << QPoint(1011 - 140, 0);
        // A second screen at the right, its panel at the bottom.
        const ScreenArea second{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1000)};
        // The limit is this screen's own right edge, 1920 + 1280 = 3200. Centring on 3181 would
        // end at 3321, so the popup starts at 2920.
        QTest::newRow("second screen, bottom panel: held on that screen")
            << second << QRect(3170, 1000, 24, 24) << small << QPoint(3200 - 280, 1000 - popupAnchorGap - 300);
        // With no reserved strip the free area does not tell which edge the panel is on. The
        // expected place is at the icon's left, with y held at 0 because centring on 11 would give
        // -139.
        QTest::newRow("panel that reserves no space, icon in the top-right corner: beside it")
            << ScreenArea{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)} << QRect(1900, 0, 20, 24) << small
            << QPoint(1900 - popupAnchorGap - 280, 0);
        // The anchor is one pixel high and ends at y 401, so the gap counts from there. Its centre
        // column is 960 itself.
        QTest::newRow("pointer as the anchor, in the middle of a bottom-panel screen: below it")
            << bottom << QRect(960, 400, 1, 1) << small << QPoint(960 - 140, 401 + popupAnchorGap);
    }

    void popupOrigin()
    {
        QFETCH(ScreenArea, screen);
        QFETCH(QRect, anchor);
        QFETCH(QSize, size);
        // Qualified for the same reason as positionPanel above. The result is kept because the
        // containment check needs it as well.
        const QPoint origin = tolka::popupOrigin(anchor, size, screen);
        QTEST(origin, "origin");
        // Whole on the screen's free area whenever it fits there.
        if (size.height() <= screen.available.height())
            QVERIFY(screen.available.contains(QRect(origin, size)));
    }

    void overlayStaysCentredAsItsTextChanges_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("narrowest card") << QSize(220, 50);
        QTest::newRow("one word more") << QSize(264, 50);
        QTest::newRow("widest card, two lines") << QSize(360, 80);
    }

    void overlayStaysCentredAsItsTextChanges()
    {
        QFETCH(QSize, size);
        const QRect available(0, 0, 1280, 776);
        const QRect frame = overlayFrame(available, size);
        QCOMPARE(frame.size(), size);
        // The middle must stay at 640 for each width: x is 530 for 220, 508 for 264 and 460 for
        // 360. The widths are even, so no rounding enters.
        QCOMPARE(frame.x() + size.width() / 2.0, 640.0);
        // Uses y plus height because QRect::bottom() is one less. The bottom edge stays put, so a
        // card with more lines grows upwards.
        QCOMPARE(frame.y() + frame.height(), 776 - overlayPlacement::bottomOffset);
    }
};

// The text tests need fonts and so an application object with GUI support, which the guiless main
// would not create.
QTEST_MAIN(OverlayTest)
#include "test_overlay.moc"
