#include "platform/wayland/adapters/WaylandPasteKeystroke.h"

#include "platform/wayland/WaylandLog.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

namespace tolka::wayland {

namespace {
// KEY_INSERT in linux/input-event-codes.h.
constexpr uint32_t evdevInsert = 110;
} // namespace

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

QStringList WaylandPasteKeystroke::focusedApplication()
{
    const QString appId = m_session->toplevels().focusedAppId();
    return appId.isEmpty() ? QStringList() : QStringList{appId};
}

void WaylandPasteKeystroke::postPaste(tolka::PasteChord chord)
{
    WaylandVirtualKeyboard &keyboard = m_session->keyboard();
    bool posted = false;
    switch (chord) {
    case tolka::PasteChord::ControlShiftV:
        posted = keyboard.postPaste(wayland::PasteChord::CtrlShiftV);
        break;
    case tolka::PasteChord::ShiftInsert:
        posted = keyboard.sendModifiers(keyboard.shiftMask()) && keyboard.sendKey(evdevInsert, true)
            && keyboard.sendKey(evdevInsert, false) && keyboard.sendModifiers(0);
        break;
    case tolka::PasteChord::ControlAltV:
        // Only X11 terminals (rxvt-unicode) paste with it; a Wayland client
        // that names itself so takes the common chord.
    case tolka::PasteChord::ControlV:
        posted = keyboard.postPaste(wayland::PasteChord::CtrlV);
        break;
    }
    if (!posted)
        qCWarning(waylandLog, "cannot paste: %s", qUtf8Printable(keyboard.reason()));
    else
        qCDebug(waylandLog, "pasted with %s", qUtf8Printable(tolka::describeChord(chord)));
}

} // namespace tolka::wayland
