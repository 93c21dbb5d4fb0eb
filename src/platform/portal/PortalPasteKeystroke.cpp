// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/portal/PortalPasteKeystroke.h"

#include "platform/portal/PortalRemoteDesktop.h"

namespace tolka::portal {

// Passes paste chords on to a shared RemoteDesktop session. Trusted here means that the session is
// open at this moment, and postPaste drops the session's result, so only isTrusted tells a closed
// one.
PortalPasteKeystroke::PortalPasteKeystroke(std::shared_ptr<PortalRemoteDesktop> desktop, QObject *parent)
    : PasteKeystroke(parent), m_desktop(std::move(desktop))
{ }

PortalPasteKeystroke::~PortalPasteKeystroke() = default;

bool PortalPasteKeystroke::isTrusted()
{
    return m_desktop->isOpen();
}

void PortalPasteKeystroke::postPaste(PasteChord chord)
{
    m_desktop->postPaste(chord);
}

} // namespace tolka::portal
