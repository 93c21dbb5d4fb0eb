// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The insertion's clipboard on Wayland: the data-control clipboard, whose
// selection is served for as long as Tolka holds it. A paste target fetches
// the text through a pipe the compositor hands us, so "fetched" is the
// moment the target has been sent the whole text.

#include "insertion/Clipboard.h"

#include <memory>

namespace tolka::wayland {

class WaylandSession;

class WaylandClipboardAdapter final : public Clipboard {
public:
    explicit WaylandClipboardAdapter(std::shared_ptr<WaylandSession> session, QObject *parent = nullptr);

    QCoro::Task<ClipboardSnapshot> snapshot() override;
    void offerText(const QString &text) override;
    void restore(const ClipboardSnapshot &snapshot) override;
    bool ownsContents() override;
    QCoro::Task<bool> holdsExactly(QString text) override;

private:
    std::shared_ptr<WaylandSession> m_session;
};

} // namespace tolka::wayland
