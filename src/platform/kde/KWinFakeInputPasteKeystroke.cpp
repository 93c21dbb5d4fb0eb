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

void KWinFakeInputPasteKeystroke::postCommandV()
{
    m_fakeInput.postPaste();
}

} // namespace tolka::kde
