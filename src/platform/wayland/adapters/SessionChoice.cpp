// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/adapters/SessionChoice.h"

#include "platform/wayland/WaylandSession.h"

namespace tolka::wayland {

// Decides whether the Wayland backends can be used, and routes clipboard and paste calls to them
// or to the alternative pair. Each chooser asks its predicate in one method, snapshot() or
// isTrusted(), and keeps the answer in m_current, which the forwarding methods then use unasked.
// Until that first call m_current is the Wayland backend.
bool waylandBackendUsable(WaylandSession &session)
{
    return session.keyboard().isReady() && session.clipboard().isAvailable();
}

ChosenClipboard::ChosenClipboard(std::function<bool()> useWayland, std::shared_ptr<Clipboard> wayland,
                                 std::shared_ptr<Clipboard> other, QObject *parent)
    : Clipboard(parent),
      m_useWayland(std::move(useWayland)),
      m_wayland(std::move(wayland)),
      m_other(std::move(other)),
      m_current(m_wayland.get())
{
    // Both backends stay connected for good; the comparison runs at signal time, so a late signal
    // from the backend not chosen is dropped.
    for (Clipboard *backend : {m_wayland.get(), m_other.get()}) {
        connect(backend, &Clipboard::contentsFetched, this, [this, backend] {
            if (backend == m_current)
                Q_EMIT contentsFetched();
        });
    }
}

QCoro::Task<ClipboardSnapshot> ChosenClipboard::snapshot()
{
    // Chosen before the first suspension, so calls made while the snapshot is pending already
    // reach the new backend.
    m_current = m_useWayland() ? m_wayland.get() : m_other.get();
    // Held across the wait, whatever happens to this object.
    const std::shared_ptr<Clipboard> current = m_current == m_wayland.get() ? m_wayland : m_other;
    co_return co_await current->snapshot();
}

ChosenPasteKeystroke::ChosenPasteKeystroke(std::function<bool()> useWayland, std::shared_ptr<PasteKeystroke> wayland,
                                           std::shared_ptr<PasteKeystroke> other, QObject *parent)
    : PasteKeystroke(parent),
      m_useWayland(std::move(useWayland)),
      m_wayland(std::move(wayland)),
      m_other(std::move(other)),
      m_current(m_wayland.get())
{
    for (PasteKeystroke *backend : {m_wayland.get(), m_other.get()}) {
        connect(backend, &PasteKeystroke::modifiersReleased, this, [this, backend] {
            if (backend == m_current)
                Q_EMIT modifiersReleased();
        });
    }
}

bool ChosenPasteKeystroke::isTrusted()
{
    // Asked anew on each call, so a keyboard that became ready or was lost since the last
    // insertion changes the route here.
    m_current = m_useWayland() ? m_wayland.get() : m_other.get();
    return m_current->isTrusted();
}

} // namespace tolka::wayland
