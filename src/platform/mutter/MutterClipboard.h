// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The clipboard through a Mutter remote-desktop session. A snapshot reads
// every type the current owner announced, one at a time (Mutter allows a
// session one read at once), each with its own bound; the dictated text is offered in the same types as on other
// Wayland compositors, marked for clipboard managers as a secret; the paste
// counts as fetched once a paste target has been sent the text whole.

#include "insertion/Clipboard.h"

#include <chrono>
#include <memory>

namespace tolka::mutter {

class MutterRemoteDesktop;

class MutterClipboard final : public Clipboard {
    Q_OBJECT

public:
    explicit MutterClipboard(std::shared_ptr<MutterRemoteDesktop> desktop,
                             std::chrono::milliseconds perTarget = std::chrono::milliseconds(300),
                             QObject *parent = nullptr);
    ~MutterClipboard() override;

    QCoro::Task<ClipboardSnapshot> snapshot() override;
    void offerText(const QString &text) override;
    void restore(const ClipboardSnapshot &snapshot) override;
    bool ownsContents() override;
    QCoro::Task<bool> holdsExactly(QString text) override;

private:
    std::shared_ptr<MutterRemoteDesktop> m_desktop;
    std::chrono::milliseconds m_perTarget;
    // What the session last put on the clipboard; a snapshot taken while
    // it still owns the selection is these.
    ClipboardSnapshot m_contents;
    bool m_offeringText = false;
};

} // namespace tolka::mutter
