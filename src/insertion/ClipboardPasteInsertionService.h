// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Pastes text into the focused application the way a user would: puts it on
// the clipboard, presses the paste shortcut, and once the application has
// fetched it, puts the user's previous clipboard contents back.
//
// insert(): an empty text fails with emptyText before anything else; then a
// process without the right to post key presses fails with
// accessibilityNotGranted; nothing is touched in either case. Otherwise the
// focused application's paste method is chosen (choosePasteMethod() in
// PasteMethod.h, from its names and whether the window's process holds a
// pseudo-terminal master); then: the
// snapshot of every target, the plain text offered, 15 ms, the paste
// keystroke (first waiting, bounded, for held modifier keys to be released),
// 65 ms, then, once the paste was fetched or after a bound, the snapshot goes
// back (an empty snapshot leaves the clipboard empty). A method that pastes
// PRIMARY has the text offered there too, and PRIMARY is snapshotted and put
// back by the same rules. A restore is skipped when someone else has copied
// meanwhile. If a wait ends insert early, the snapshots go back at once.
// When no selection was fetched within the bound, insert fails with
// notTaken after the restore. Called off the main thread, insert moves itself
// to the main thread and completes there.
//
// For an application that asks before pasting a text with a line break
// (PasteMethod::confirmsLineBreaks), such a text's snapshot does not go back
// at once: the application has fetched the text to show it, and pastes it on
// the user's yes by putting it on the clipboard itself, which must be
// unchanged until then. The first change by another program is awaited
// instead; confirmationSettle later, if it offers exactly the dictated text, the
// user's contents go back, and if it offers something else (the user copied
// meanwhile), that stays. Without a change, the user's contents go back at
// the end of confirmationBound if the text is still ours.
// The next insert ends a watch still running, putting the contents back
// first if the text is still ours.

#include "core/Timers.h"
#include "insertion/Clipboard.h"
#include "insertion/PasteKeystroke.h"
#include "insertion/TextInsertionService.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tolka {

struct InsertionTimings {
    std::chrono::milliseconds beforePaste{15};
    std::chrono::milliseconds afterPaste{65};
    // How long to wait for the application to fetch the paste when it has
    // not by the end of afterPaste.
    std::chrono::milliseconds fetchBound{1000};
    std::chrono::milliseconds modifierReleaseBound{300};
    // How long a restore waits for an application's answer to its own
    // question: long enough to read a confirmation dialog and answer it.
    std::chrono::milliseconds confirmationBound{30000};
    // How long after the application's change the user's contents go back:
    // the terminal puts the text on, asks for it with the time of the
    // user's click, and puts it on once more. Taking the selection before
    // that request is served would have it refused as too old.
    std::chrono::milliseconds confirmationSettle{250};
};

// How the insertion tells a terminal by its process.
struct TerminalRecognition {
    // Whether a process holds a pseudo-terminal master; without it no
    // window counts as a terminal by its process, only by its name.
    std::function<bool(qint64 pid)> holdsPseudoTerminalMaster;
    // The PRIMARY selection given is the one the terminals read: an
    // X11 session's. Under Wayland it is XWayland's, which a Wayland
    // terminal need not see; there they get Ctrl+Shift+V.
    bool terminalsReadPrimary = false;
};

class ClipboardPasteInsertionService final : public TextInsertionService {
public:
    // primarySelection: the PRIMARY selection, for methods that paste it;
    // without it those methods paste only through the clipboard.
    ClipboardPasteInsertionService(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<PasteKeystroke> keystroke,
                                   std::shared_ptr<Timers> timers = systemTimers(), InsertionTimings timings = {},
                                   std::shared_ptr<Clipboard> primarySelection = nullptr,
                                   TerminalRecognition terminals = {});
    ~ClipboardPasteInsertionService() override;

    QCoro::Task<> insert(QString text) override;

    // A selection may still get the user's contents back: its restore
    // waits for the application's answer, or its new contents are being
    // compared with the dictated text.
    bool restorePending() const;

    struct ConfirmationWatch;

private:
    std::shared_ptr<Clipboard> m_clipboard;
    std::shared_ptr<PasteKeystroke> m_keystroke;
    std::shared_ptr<Timers> m_timers;
    InsertionTimings m_timings;
    std::shared_ptr<Clipboard> m_primary;
    TerminalRecognition m_terminals;
    std::shared_ptr<ConfirmationWatch> m_guard;
};

} // namespace tolka
