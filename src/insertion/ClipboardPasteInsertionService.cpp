#include "insertion/ClipboardPasteInsertionService.h"

#include "core/Trace.h"

#include "core/Logging.h"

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
    SnapshotRestorer(Pasteboard &pasteboard, PasteboardSnapshot snapshot)
        : m_pasteboard(pasteboard), m_snapshot(std::move(snapshot))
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
        if (!m_pasteboard.ownsContents()) {
            qCDebug(textLog, "clipboard taken by another program during the paste; not restoring");
            return;
        }
        m_pasteboard.clearContents();
        if (!m_snapshot.isEmpty())
            m_pasteboard.writeItems(m_snapshot);
    }

private:
    Pasteboard &m_pasteboard;
    PasteboardSnapshot m_snapshot;
    bool m_done = false;
};

} // namespace

ClipboardPasteInsertionService::ClipboardPasteInsertionService(std::shared_ptr<Pasteboard> pasteboard,
                                                               std::shared_ptr<PasteKeystroke> keystroke,
                                                               std::shared_ptr<Timers> timers,
                                                               InsertionTimings timings)
    : m_pasteboard(std::move(pasteboard)), m_keystroke(std::move(keystroke)), m_timers(std::move(timers)),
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

    auto pasteboard = m_pasteboard;
    auto keystroke = m_keystroke;
    SnapshotRestorer restorer(*pasteboard, pasteboard->snapshotItems());

    pasteboard->clearContents();
    pasteboard->setString(text);
    co_await m_timers->sleep(m_timings.beforePaste);

    co_await waitForModifierRelease();
    // Watching starts before the keystroke: a quick application may fetch
    // the text before the next wait begins.
    const auto watch = pasteboard->watchPasteServed();
    keystroke->postCommandV();
    trace("paste-keystroke");
    co_await m_timers->sleep(m_timings.afterPaste);

    // X11 selections are fetched lazily by the paste target, so the old
    // contents cannot go back until the paste has been served.
    if (!watch->isServed())
        co_await waitUntilServed(*watch);
    restorer.restore();
    trace("clipboard-restored");
}

QCoro::Task<> ClipboardPasteInsertionService::waitForModifierRelease()
{
    // A modifier still held from the hotkey would turn the paste into
    // another shortcut (Ctrl+Shift+V, Alt+Ctrl+V).
    auto timers = m_timers;
    auto keystroke = m_keystroke;
    std::chrono::milliseconds waited{0};
    while (waited < m_timings.modifierReleaseBound && keystroke->modifiersHeld()) {
        co_await timers->sleep(m_timings.modifierPollInterval);
        waited += m_timings.modifierPollInterval;
    }
}

QCoro::Task<> ClipboardPasteInsertionService::waitUntilServed(PasteServedWatch &watch)
{
    // A flag set by the clipboard's event handling, checked at a short
    // interval: the wait is normally over at the first check.
    auto timers = m_timers;
    std::chrono::milliseconds waited{0};
    while (!watch.isServed() && waited < m_timings.servedBound) {
        co_await timers->sleep(m_timings.servedPollInterval);
        waited += m_timings.servedPollInterval;
    }
    if (!watch.isServed())
        qCDebug(textLog, "paste not fetched within the bound; restoring the clipboard anyway");
}

} // namespace tolka
