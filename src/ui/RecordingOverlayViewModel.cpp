// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/RecordingOverlayViewModel.h"

#include "ui/ChangeRelay.h"

#include <QGuiApplication>

namespace tolka {

// Supplies the card's texts from the dictation status without caching them: presentation() is
// built from the state and the live transcript on every read, and detail() cuts its text. The
// announcer may be null, and then no change is relayed.
RecordingOverlayViewModel::RecordingOverlayViewModel(DictationStatus status, QObject *parent)
    : QObject(parent), m_status(std::move(status))
{
    if (m_status.announcer)
        relayPropertyChanges(*m_status.announcer, *this);
}

OverlayPresentation RecordingOverlayViewModel::presentation() const
{
    return overlayPresentation(m_status.state(), m_status.liveTranscript());
}

QString RecordingOverlayViewModel::detail() const
{
    // The detail is measured as the card draws it: a 12-pixel font across 360 - 2 * 14 = 332
    // pixels.
    const RecordingOverlayLayout metrics;
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(metrics.detailSize));
    return elideHead(presentation().detail, font, metrics.maximumWidth - 2 * metrics.horizontalPadding,
                     metrics.detailMaxLines);
}

} // namespace tolka
