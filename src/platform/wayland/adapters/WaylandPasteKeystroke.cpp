#include "platform/wayland/adapters/WaylandPasteKeystroke.h"

#include "core/Logging.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/wayland/adapters/TerminalAppIds.h"

namespace tolka::wayland {

WaylandPasteKeystroke::WaylandPasteKeystroke(std::shared_ptr<WaylandSession> session, QObject *parent)
    : PasteKeystroke(parent), m_session(std::move(session))
{
}

bool WaylandPasteKeystroke::isTrusted()
{
    return m_session->keyboard().isReady();
}

bool WaylandPasteKeystroke::modifiersHeld()
{
    return m_hotkeyHeld;
}

void WaylandPasteKeystroke::setHotkeyHeld(bool held)
{
    const bool released = m_hotkeyHeld && !held;
    m_hotkeyHeld = held;
    if (released)
        Q_EMIT modifiersReleased();
}

void WaylandPasteKeystroke::postCommandV()
{
    const bool terminal = isTerminalAppId(m_session->toplevels().focusedAppId());
    if (!m_session->keyboard().postPaste(terminal ? PasteChord::CtrlShiftV : PasteChord::CtrlV))
        qCWarning(textLog, "cannot paste: %s", qUtf8Printable(m_session->keyboard().reason()));
    else
        qCDebug(textLog, "pasted with %s", terminal ? "Ctrl+Shift+V" : "Ctrl+V");
}

} // namespace tolka::wayland
