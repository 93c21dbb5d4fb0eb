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

void MutterPasteKeystroke::postCommandV()
{
    m_desktop->postPaste();
}

} // namespace tolka::mutter
