#include "ui/RecordingOverlayViewModel.h"

#include "dictation/TolkaCoordinator.h"
#include "ui/ChangeRelay.h"

#include <QGuiApplication>

namespace tolka {

RecordingOverlayViewModel::RecordingOverlayViewModel(TolkaCoordinator &coordinator, QObject *parent)
    : QObject(parent), m_coordinator(coordinator)
{
    relayPropertyChanges(coordinator, *this);
}

OverlayPresentation RecordingOverlayViewModel::presentation() const
{
    return overlayPresentation(m_coordinator.state(), m_coordinator.liveTranscript());
}

QString RecordingOverlayViewModel::detail() const
{
    const RecordingOverlayLayout metrics;
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(metrics.detailSize));
    return elideHead(presentation().detail, font, metrics.maximumWidth - 2 * metrics.horizontalPadding,
                     metrics.detailMaxLines);
}

} // namespace tolka
