// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The paste keystroke through the RemoteDesktop portal's session: the
// chord as keysyms in the focused window. The portal tells a session
// nothing about the physical keyboard, so no held modifier is reported, and
// nothing names the focused application.

#include "insertion/PasteKeystroke.h"

#include <memory>

namespace tolka::portal {

class PortalRemoteDesktop;

class PortalPasteKeystroke final : public PasteKeystroke {
    Q_OBJECT

public:
    explicit PortalPasteKeystroke(std::shared_ptr<PortalRemoteDesktop> desktop, QObject *parent = nullptr);
    ~PortalPasteKeystroke() override;

    bool isTrusted() override;
    bool modifiersHeld() override { return false; }
    QStringList focusedApplication() override { return {}; }
    void postPaste(PasteChord chord) override;

private:
    std::shared_ptr<PortalRemoteDesktop> m_desktop;
};

} // namespace tolka::portal
