// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/Symbols.h"

namespace tolka {

// Picks the icon name for a dictation state; hotkeyWorks counts only while idle.
QString trayPopupSymbol(const TolkaState &state, bool hotkeyWorks)
{
    switch (state.kind()) {
    case TolkaState::Kind::Idle:
        return hotkeyWorks ? QStringLiteral("mic_none") : QStringLiteral("warning");
    case TolkaState::Kind::Recording:
        return QStringLiteral("graphic_eq");
    case TolkaState::Kind::Processing:
    case TolkaState::Kind::Inserting:
        return QStringLiteral("more_horiz");
    case TolkaState::Kind::Error:
        return QStringLiteral("error_outline");
    }
    // Every listed kind returns above. Leaving out a default case lets the compiler warn when a
    // new kind is not handled.
    return QStringLiteral("mic_none");
}

} // namespace tolka
