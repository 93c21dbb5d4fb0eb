#include "platform/kde/KWinFakeInputPasteKeystroke.h"

#include "platform/kde/KWinFakeInput.h"

namespace tolka::kde {

KWinFakeInputPasteKeystroke::KWinFakeInputPasteKeystroke(KWinFakeInput &fakeInput, QObject *parent)
    : PasteKeystroke(parent), m_fakeInput(fakeInput)
{
}

KWinFakeInputPasteKeystroke::~KWinFakeInputPasteKeystroke() = default;

bool KWinFakeInputPasteKeystroke::isTrusted()
{
    return m_fakeInput.isReady();
}

void KWinFakeInputPasteKeystroke::postPaste(PasteChord chord)
{
    // Only the Ctrl chords are sent here; with no application named, the
    // method is always Ctrl+V.
    m_fakeInput.postPaste(chord == PasteChord::ControlShiftV);
}

} // namespace tolka::kde
