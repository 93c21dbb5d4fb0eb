#include "insertion/ClipboardPasteInsertionService.h"

#include "core/Logging.h"
#include "core/Trace.h"
#include "insertion/SignalLatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QCoroThread>

namespace tolka {

namespace {

// Puts the snapshot back exactly once: when insert reaches its last step, or
// when its coroutine ends early (a wait ended with an exception, or the frame
// was destroyed), so the dictated text never stays in place of the user's
// contents.
class SnapshotRestorer {
public:
    SnapshotRestorer(Clipboard &clipboard, ClipboardSnapshot snapshot)
        : m_clipboard(clipboard), m_snapshot(std::move(snapshot))
    {
    }
    SnapshotRestorer(const SnapshotRestorer &) = delete;
    SnapshotRestorer &operator=(const SnapshotRestorer &) = delete;
    ~SnapshotRestorer() { restore(); }

    void restore()
    {
        if (m_done)
            return;
        m_done = true;
        // Someone who copied during the paste keeps what they copied.
        if (!m_clipboard.ownsContents()) {
            qCDebug(textLog, "clipboard taken by another program during the paste; not restoring");
            return;
        }
        m_clipboard.restore(m_snapshot);
    }

private:
    Clipboard &m_clipboard;
    ClipboardSnapshot m_snapshot;
    bool m_done = false;
};

} // namespace

ClipboardPasteInsertionService::ClipboardPasteInsertionService(std::shared_ptr<Clipboard> clipboard,
                                                               std::shared_ptr<PasteKeystroke> keystroke,
                                                               std::shared_ptr<Timers> timers,
                                                               InsertionTimings timings)
    : m_clipboard(std::move(clipboard)), m_keystroke(std::move(keystroke)), m_timers(std::move(timers)),
      m_timings(timings)
{
}

QCoro::Task<> ClipboardPasteInsertionService::insert(QString text)
{
    if (text.isEmpty())
        throw TextInsertionError(TextInsertionError::Code::EmptyText);

    // The clipboard belongs to the thread that serves it.
    QThread *mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    if (mainThread && QThread::currentThread() != mainThread)
        co_await QCoro::moveToThread(mainThread);

    if (!m_keystroke->isTrusted())
        throw TextInsertionError(TextInsertionError::Code::AccessibilityNotGranted);

    const auto clipboard = m_clipboard;
    const auto keystroke = m_keystroke;
    const auto timers = m_timers;
    const InsertionTimings timings = m_timings;
    SnapshotRestorer restorer(*clipboard, co_await clipboard->snapshot());

    clipboard->offerText(text);
    co_await timers->sleep(timings.beforePaste);

    // A modifier still held from the hotkey would turn the paste into
    // another shortcut (Ctrl+Shift+V, Alt+Ctrl+V). Listening starts before
    // the check, so a release in between is not missed.
    {
        SignalLatch released(keystroke.get(), &PasteKeystroke::modifiersReleased);
        if (keystroke->modifiersHeld())
            co_await released.wait(timers, timings.modifierReleaseBound);
    }

    // Listening starts before the keystroke: a quick application may fetch
    // the text before the next wait begins.
    SignalLatch fetched(clipboard.get(), &Clipboard::contentsFetched);
    keystroke->postCommandV();
    trace("paste-keystroke");
    co_await timers->sleep(timings.afterPaste);

    // X11 selections are fetched lazily by the paste target, so the old
    // contents cannot go back until the paste has been served.
    if (!fetched.isSet() && !co_await fetched.wait(timers, timings.fetchBound))
        qCDebug(textLog, "paste not fetched within the bound; restoring the clipboard anyway");
    restorer.restore();
    trace("clipboard-restored");
}

} // namespace tolka
