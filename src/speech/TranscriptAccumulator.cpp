// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "speech/TranscriptAccumulator.h"

namespace tolka {

// Builds the running transcript by replacing the provisional string and only appending to the
// finalized one, so results must be applied in order.
void TranscriptAccumulator::apply(const QString &text, bool isFinal)
{
    if (!isFinal) {
        volatileText = text;
        return;
    }
    if (!finalizedText.isEmpty())
        finalizedText += QLatin1Char(' ');
    finalizedText += text;
    volatileText.clear();
}

QString TranscriptAccumulator::combinedText() const
{
    if (finalizedText.isEmpty())
        return volatileText;
    if (volatileText.isEmpty())
        return finalizedText;
    return finalizedText + QLatin1Char(' ') + volatileText;
}

TranscriptSnapshot TranscriptAccumulator::snapshot() const
{
    if (finalizedText.isEmpty() || volatileText.isEmpty())
        return {finalizedText, volatileText};
    // text() joins the parts without a separator, so the space travels with the tentative part:
    // "one" and "two" give {"one", " two"}.
    return {finalizedText, QLatin1Char(' ') + volatileText};
}

} // namespace tolka
