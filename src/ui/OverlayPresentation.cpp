// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/OverlayPresentation.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <vector>

namespace tolka {

OverlayPresentation overlayPresentation(const TolkaState &state, const QString &liveTranscript)
{
    switch (state.kind()) {
    case TolkaState::Kind::Idle:
        return {NamedColor::Clear, QString(), QString()};
    case TolkaState::Kind::Recording:
        return {NamedColor::Red, QCoreApplication::translate("Overlay", "Listening"), liveTranscript};
    case TolkaState::Kind::Processing:
        return {NamedColor::Blue, QCoreApplication::translate("Overlay", "Cleaning up\u2026"), QString()};
    case TolkaState::Kind::Inserting:
        return {NamedColor::Green, QCoreApplication::translate("Overlay", "Inserting\u2026"), QString()};
    case TolkaState::Kind::Error:
        return {NamedColor::Orange, QCoreApplication::translate("Overlay", "Tolka"), state.message()};
    }
    return {};
}

int wrappedLineCount(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

namespace {

// More characters than maxLines lines of the width can ever show: every line
// holds at most width / (the narrowest advance) characters, and a line break
// at a word boundary wastes less than a line. Twice that leaves room for
// whatever the estimate misses (kerning, characters narrower than those
// measured).
qsizetype visibleCharacterBound(const QFont &font, qreal width, int maxLines)
{
    const QFontMetricsF metrics(font);
    qreal narrowest = metrics.averageCharWidth();
    for (const QChar c : QStringLiteral(" .,'`:;!|ijlI1\u00a0"))
        narrowest = std::min(narrowest, metrics.horizontalAdvance(c));
    narrowest = std::max<qreal>(narrowest, 1.0);
    return 2 * (qsizetype(width / narrowest) + 1) * (maxLines + 1);
}

} // namespace

QString elideHead(const QString &text, const QFont &font, qreal width, int maxLines)
{
    if (text.isEmpty())
        return text;
    // Only the tail that can show is laid out, so a live transcript costs the
    // same at every length of a long hands-free dictation.
    const qsizetype bound = visibleCharacterBound(font, width, maxLines);
    // The boundary finder reads all it is given, so it gets the tail and a
    // few characters before it: enough to see whether the cut falls inside a
    // character.
    constexpr qsizetype context = 32;
    QString tail = text;
    qsizetype offset = 0;
    if (text.size() > bound + context) {
        const qsizetype from = text.size() - bound - context;
        const QString around = text.mid(from);
        QTextBoundaryFinder cut(QTextBoundaryFinder::Grapheme, around);
        cut.setPosition(context);
        if (!cut.isAtBoundary())
            cut.toNextBoundary();
        offset = from + cut.position();
        tail = text.mid(offset);
    } else if (wrappedLineCount(text, font, width) <= maxLines) {
        return text;
    }

    // Cut only between user-perceived characters.
    std::vector<qsizetype> starts;
    if (offset > 0)
        starts.push_back(0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < tail.size(); at = finder.toNextBoundary())
        starts.push_back(at);

    const QString ellipsis = QStringLiteral("\u2026");
    auto fits = [&](qsizetype start) { return wrappedLineCount(ellipsis + tail.mid(start), font, width) <= maxLines; };

    // Fitting only gets easier as the start moves right: find the first start
    // that fits.
    std::size_t low = 0;
    std::size_t high = starts.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (fits(starts[middle]))
            high = middle;
        else
            low = middle + 1;
    }
    if (low == starts.size())
        return ellipsis;
    return ellipsis + tail.mid(starts[low]);
}

} // namespace tolka
