#include "platform/mutter/MutterPasteKeystroke.h"

#include "platform/mutter/MutterRemoteDesktop.h"

namespace tolka::mutter {

MutterPasteKeystroke::MutterPasteKeystroke(std::shared_ptr<MutterRemoteDesktop> desktop, QObject *parent)
    : PasteKeystroke(parent), m_desktop(std::move(desktop))
{
}

MutterPasteKeystroke::~MutterPasteKeystroke() = default;

bool MutterPasteKeystroke::isTrusted()
{
    return m_desktop->isOpen();
}

void MutterPasteKeystroke::postPaste(PasteChord chord)
{
    // Only the Ctrl chords are sent here; with no application named, the
    // method is always Ctrl+V.
    m_desktop->postPaste(chord == PasteChord::ControlShiftV);
}

} // namespace tolka::mutter
