// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the recording card shows for a dictation state: a coloured dot, a
// title and, when its text is not empty, a detail line (the live transcript
// while listening, the message after a failure).
//
// elideHead shortens a text from its start, with a leading "…", until it lays
// out in at most maxLines lines of the given width, so the end of a long
// transcript stays in view. Qt's own eliding cuts a wrapped text only at its
// end.

#include "dictation/TolkaState.h"
#include "ui/NamedColor.h"

#include <QFont>
#include <QString>

namespace tolka {

struct OverlayPresentation {
    NamedColor dotColor;
    QString title;
    // Empty: no detail line.
    QString detail;
};

OverlayPresentation overlayPresentation(const TolkaState &state, const QString &liveTranscript);

QString elideHead(const QString &text, const QFont &font, qreal width, int maxLines);

// How many lines the text takes when wrapped to the width, breaking between
// words where it can and anywhere where it must.
int wrappedLineCount(const QString &text, const QFont &font, qreal width);

} // namespace tolka
