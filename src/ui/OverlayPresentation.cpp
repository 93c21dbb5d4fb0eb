#include "ui/OverlayPresentation.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <vector>

namespace tolka {

OverlayPresentation overlayPresentation(const TolkaState &state, const QString &liveTranscript)
{
    switch (state.kind()) {
    case TolkaState::Kind::Idle:
        return {NamedColor::Clear, QString(), QString()};
    case TolkaState::Kind::Recording:
        return {NamedColor::Red, QStringLiteral("Listening"), liveTranscript};
    case TolkaState::Kind::Processing:
        return {NamedColor::Blue, QStringLiteral("Cleaning up\u2026"), QString()};
    case TolkaState::Kind::Inserting:
        return {NamedColor::Green, QStringLiteral("Inserting\u2026"), QString()};
    case TolkaState::Kind::Error:
        return {NamedColor::Orange, QStringLiteral("Tolka"), state.message()};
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

QString elideHead(const QString &text, const QFont &font, qreal width, int maxLines)
{
    if (text.isEmpty() || wrappedLineCount(text, font, width) <= maxLines)
        return text;

    // Cut only between user-perceived characters.
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        starts.push_back(at);

    const QString ellipsis = QStringLiteral("\u2026");
    auto fits = [&](qsizetype start) {
        return wrappedLineCount(ellipsis + text.mid(start), font, width) <= maxLines;
    };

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
    return ellipsis + text.mid(starts[low]);
}

} // namespace tolka
