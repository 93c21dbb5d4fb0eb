// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/mutter/MutterPasteKeystroke.h"

#include "core/Logging.h"
#include "platform/mutter/MutterLog.h"
#include "platform/atspi/AtspiFocusedApplication.h"
#include "platform/mutter/MutterRemoteDesktop.h"

namespace tolka::mutter {

MutterPasteKeystroke::MutterPasteKeystroke(std::shared_ptr<MutterRemoteDesktop> desktop,
                                           std::shared_ptr<atspi::AtspiFocusedApplication> focus, QObject *parent)
    : PasteKeystroke(parent), m_desktop(std::move(desktop)), m_focus(std::move(focus))
{ }

MutterPasteKeystroke::~MutterPasteKeystroke() = default;

bool MutterPasteKeystroke::isTrusted()
{
    return m_desktop->isOpen();
}

QCoro::Task<QStringList> MutterPasteKeystroke::findFocusedApplication()
{
    const std::shared_ptr<atspi::AtspiFocusedApplication> focus = m_focus;
    if (!focus)
        co_return QStringList();
    const atspi::FocusedApplication found = co_await focus->lookUp();
    if (found.names.isEmpty())
        qCDebug(mutterLog, "no focused application from the accessibility bus: %s",
                qUtf8Printable(publicArg(found.reason)));
    co_return found.names;
}

void MutterPasteKeystroke::postPaste(PasteChord chord)
{
    if (!m_desktop->postPaste(chord))
        qCWarning(mutterLog, "cannot paste: %s", qUtf8Printable(m_desktop->state().reason));
}

} // namespace tolka::mutter
