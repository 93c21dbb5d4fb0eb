#pragma once

// Pastes text into the focused application the way a user would: puts it on
// the clipboard, presses the paste shortcut, and once the application has
// fetched it, puts the user's previous clipboard contents back.
//
// insert(): an empty text fails with emptyText before anything else; then a
// process without the right to post key presses fails with
// accessibilityNotGranted; nothing is touched in either case. Otherwise: the
// snapshot of every target, the plain text offered, 15 ms, the paste
// keystroke (first waiting, bounded, for held modifier keys to be released),
// 65 ms, then, once the paste was fetched or after a bound, the snapshot goes
// back (an empty snapshot leaves the clipboard empty). The restore is skipped
// when someone else has copied meanwhile. If a wait ends insert early, the
// snapshot goes back at once. Called off the main thread, insert moves itself
// to the main thread and completes there.

#include "core/Timers.h"
#include "insertion/Clipboard.h"
#include "insertion/PasteKeystroke.h"
#include "insertion/TextInsertionService.h"

#include <chrono>
#include <memory>

namespace tolka {

struct InsertionTimings {
    std::chrono::milliseconds beforePaste{15};
    std::chrono::milliseconds afterPaste{65};
    // How long to wait for the application to fetch the paste when it has
    // not by the end of afterPaste.
    std::chrono::milliseconds fetchBound{1000};
    std::chrono::milliseconds modifierReleaseBound{300};
};

class ClipboardPasteInsertionService final : public TextInsertionService {
public:
    ClipboardPasteInsertionService(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<PasteKeystroke> keystroke,
                                   std::shared_ptr<Timers> timers = systemTimers(), InsertionTimings timings = {});

    QCoro::Task<> insert(QString text) override;

private:
    std::shared_ptr<Clipboard> m_clipboard;
    std::shared_ptr<PasteKeystroke> m_keystroke;
    std::shared_ptr<Timers> m_timers;
    InsertionTimings m_timings;
};

} // namespace tolka
