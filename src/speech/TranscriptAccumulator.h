// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The text of one transcription for a recognizer that appends: its final
// results never change, and only its provisional one is revised. Built from
// the results in order. A final result is appended to the finalized text, after one space
// when there is already text, and clears the provisional text; a provisional
// (volatile) result replaces the provisional text. The combined text is the
// non-empty ones of the two, finalized first, joined by one space. Emptiness
// means no characters at all: whitespace is content here, so a final result
// with an empty text after earlier text leaves a trailing space, which only
// the final trim removes.

#include "speech/SpeechEngine.h"

#include <QString>

namespace tolka {

struct TranscriptAccumulator {
    QString finalizedText;
    QString volatileText;

    void apply(const QString &text, bool isFinal);
    QString combinedText() const;
    // The finalized text committed; the separator and the provisional text
    // tentative. Its text() is combinedText().
    TranscriptSnapshot snapshot() const;
};

} // namespace tolka
