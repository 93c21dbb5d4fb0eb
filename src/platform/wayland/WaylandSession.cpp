// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/WaylandSession.h"

namespace tolka::wayland {

// Connects first and builds the clipboard, virtual keyboard and toplevel tracker only on a
// connection that exists; otherwise it returns null.
std::unique_ptr<WaylandSession> WaylandSession::open(const QString &socket, QString *error)
{
    auto connection = WaylandConnection::connectTo(socket, error);
    if (!connection)
        return nullptr;
    return std::unique_ptr<WaylandSession>(new WaylandSession(std::move(connection)));
}

// The three parts take the connection by reference, so m_connection has to be declared before
// them: members initialise in declaration order.
WaylandSession::WaylandSession(std::unique_ptr<WaylandConnection> connection)
    : m_connection(std::move(connection)),
      m_clipboard(std::make_unique<WaylandDataControlClipboard>(*m_connection)),
      m_keyboard(std::make_unique<WaylandVirtualKeyboard>(*m_connection)),
      m_toplevels(std::make_unique<WaylandToplevelTracker>(*m_connection))
{ }

} // namespace tolka::wayland
