// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "insertion/ClipboardPasteInsertionService.h"

#include "insertion/InsertionLog.h"
#include "core/ThreadAffinity.h"
#include "core/Trace.h"
#include "insertion/SignalLatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QCoroThread>

#include <vector>

namespace tolka {

struct ClipboardPasteInsertionService::ConfirmationWatch {
    // Which insertion's watch is current; a watch of an earlier one finds it
    // changed and does nothing.
    int generation = 0;
    int watching = 0;
    int checking = 0;
    std::vector<QMetaObject::Connection> connections;
    // Snapshots whose restore waits for the application's answer.
    struct Pending {
        QPointer<Clipboard> clipboard;
        ClipboardSnapshot snapshot;
    };
    std::vector<Pending> pending;

    void end()
    {
        ++generation;
        for (const QMetaObject::Connection &connection : connections)
            QObject::disconnect(connection);
        connections.clear();
        watching = 0;
        checking = 0;
        // Still ours: nobody has pasted or copied since.
        for (const Pending &waiting : std::exchange(pending, {})) {
            if (waiting.clipboard && waiting.clipboard->ownsContents())
                waiting.clipboard->restore(waiting.snapshot);
        }
    }

    void dropPending(Clipboard *clipboard)
    {
        std::erase_if(pending, [clipboard](const Pending &waiting) { return waiting.clipboard == clipboard; });
    }
};

namespace {

struct SelectionState {
    std::shared_ptr<Clipboard> clipboard;
    ClipboardSnapshot snapshot;
};

// Puts the snapshots back exactly once: when insert reaches its last step, or
// when its coroutine ends early (a wait ended with an exception, or the frame
// was destroyed), so the dictated text never stays in place of the user's
// contents.
class SnapshotRestorer {
public:
    SnapshotRestorer() = default;
    SnapshotRestorer(const SnapshotRestorer &) = delete;
    SnapshotRestorer &operator=(const SnapshotRestorer &) = delete;
    ~SnapshotRestorer() { restore(); }

    void add(std::shared_ptr<Clipboard> clipboard, ClipboardSnapshot snapshot)
    {
        m_selections.push_back({std::move(clipboard), std::move(snapshot)});
    }

    void restore()
    {
        if (m_done)
            return;
        m_done = true;
        for (const SelectionState &selection : m_selections) {
            // Someone who copied during the paste keeps what they copied.
            if (!selection.clipboard->ownsContents()) {
                qCDebug(insertionLog, "a selection was taken by another program during the paste; not restoring it");
                continue;
            }
            selection.clipboard->restore(selection.snapshot);
        }
    }

    // Leaves the restore to someone else.
    std::vector<SelectionState> release()
    {
        m_done = true;
        return std::move(m_selections);
    }

private:
    std::vector<SelectionState> m_selections;
    bool m_done = false;
};

using ConfirmationWatch = ClipboardPasteInsertionService::ConfirmationWatch;

QCoro::Task<> checkConfirmation(std::weak_ptr<ConfirmationWatch> weak, int generation, QPointer<Clipboard> clipboard,
                                ClipboardSnapshot snapshot, QString text, std::shared_ptr<Timers> timers,
                                std::chrono::milliseconds settle)
{
    if (const auto guard = weak.lock())
        ++guard->checking;
    co_await timers->sleep(settle);
    if (const auto guard = weak.lock(); !guard || guard->generation != generation)
        co_return;
    const bool echo = clipboard && co_await clipboard->holdsExactly(text);
    const auto guard = weak.lock();
    if (!guard || guard->generation != generation)
        co_return;
    guard->watching = std::max(0, guard->watching - 1);
    guard->checking = std::max(0, guard->checking - 1);
    // Whatever came, it decides: the application's own copy of the text
    // goes, anything else someone copied stays.
    guard->dropPending(clipboard.data());
    if (echo && clipboard) {
        qCDebug(insertionLog, "the application pasted after asking; putting the user's contents back");
        clipboard->restore(snapshot);
    }
}

QCoro::Task<> endWatchLater(std::weak_ptr<ConfirmationWatch> weak, int generation, std::shared_ptr<Timers> timers,
                            std::chrono::milliseconds duration)
{
    co_await timers->sleep(duration);
    if (const auto guard = weak.lock(); guard && guard->generation == generation)
        guard->end();
}

// Leaves each selection's restore pending until its first change by another
// program (the application pasting after its question), or until the watch
// ends.
void restoreAfterConfirmation(const std::shared_ptr<ConfirmationWatch> &guard,
                              const std::vector<SelectionState> &selections, const QString &text,
                              const std::shared_ptr<Timers> &timers, const InsertionTimings &timings)
{
    const int generation = guard->generation;
    const std::weak_ptr<ConfirmationWatch> weak = guard;
    for (const SelectionState &selection : selections) {
        guard->pending.push_back({selection.clipboard.get(), selection.snapshot});
        ++guard->watching;
        Clipboard *clipboard = selection.clipboard.get();
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(clipboard, &Clipboard::contentsReplaced, clipboard,
                                       [weak, generation, clipboard, snapshot = selection.snapshot, text, connection,
                                        timers, settle = timings.confirmationSettle] {
                                           QObject::disconnect(*connection);
                                           checkConfirmation(weak, generation, QPointer<Clipboard>(clipboard), snapshot,
                                                             text, timers, settle);
                                       });
        guard->connections.push_back(*connection);
    }
    endWatchLater(weak, generation, timers, timings.confirmationBound + timings.confirmationSettle);
}

} // namespace

ClipboardPasteInsertionService::ClipboardPasteInsertionService(std::shared_ptr<Clipboard> clipboard,
                                                               std::shared_ptr<PasteKeystroke> keystroke,
                                                               std::shared_ptr<Timers> timers, InsertionTimings timings,
                                                               std::shared_ptr<Clipboard> primarySelection,
                                                               TerminalRecognition terminals)
    : m_clipboard(std::move(clipboard)),
      m_keystroke(std::move(keystroke)),
      m_timers(std::move(timers)),
      m_timings(timings),
      m_primary(std::move(primarySelection)),
      m_terminals(std::move(terminals)),
      m_guard(std::make_shared<ConfirmationWatch>())
{ }

ClipboardPasteInsertionService::~ClipboardPasteInsertionService()
{
    m_guard->end();
}

bool ClipboardPasteInsertionService::restorePending() const
{
    return m_guard->checking > 0 || !m_guard->pending.empty();
}

QCoro::Task<> ClipboardPasteInsertionService::insert(QString text)
{
    if (text.isEmpty())
        throw TextInsertionError(TextInsertionError::Code::EmptyText);

    // The clipboard belongs to the thread that serves it.
    QThread *mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    if (mainThread && QThread::currentThread() != mainThread)
        co_await QCoro::moveToThread(mainThread);
    // This service has no thread of its own: it is the clipboard's.
    assertOnOwnThread(m_clipboard.get());

    if (!m_keystroke->isTrusted())
        throw TextInsertionError(TextInsertionError::Code::AccessibilityNotGranted);

    const auto clipboard = m_clipboard;
    const auto keystroke = m_keystroke;
    const auto timers = m_timers;
    const auto guard = m_guard;
    const InsertionTimings timings = m_timings;
    // A restore still waiting for an answer happens now, before this
    // insertion's snapshot; and this insertion's own text must not be taken
    // for the last one's.
    guard->end();

    const std::shared_ptr<Clipboard> primarySelection = m_primary;
    const TerminalRecognition terminals = m_terminals;
    const FocusedWindow window = co_await keystroke->findFocusedWindow();
    const bool terminalProcess =
        window.pid > 0 && terminals.holdsPseudoTerminalMaster && terminals.holdsPseudoTerminalMaster(window.pid);
    const PasteChoice choice =
        choosePasteMethod(window.names, terminalProcess, primarySelection && terminals.terminalsReadPrimary);
    const PasteMethod method = choice.method;
    const std::shared_ptr<Clipboard> primary = method.alsoPrimary ? primarySelection : nullptr;
    qCDebug(insertionLog, "pasting with %s into %s%s", qUtf8Printable(describeChord(method.chord)),
            qUtf8Printable(window.names.join(QLatin1Char('/'))),
            choice.terminal == TerminalEvidence::None
                ? ""
                : qUtf8Printable(QStringLiteral(", a terminal: ") + describeTerminalEvidence(choice.terminal)));

    SnapshotRestorer restorer;
    restorer.add(clipboard, co_await clipboard->snapshot());
    if (primary)
        restorer.add(primary, co_await primary->snapshot());

    clipboard->offerText(text);
    if (primary)
        primary->offerText(text);
    // A desktop that did not take the text (an X server ignoring the claim)
    // still holds what was there before: the keystroke would paste that.
    if (!clipboard->ownsContents()) {
        qCWarning(insertionLog, "the clipboard did not take the dictated text; nothing is pasted");
        throw TextInsertionError(TextInsertionError::Code::NotTaken);
    }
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
    if (primary)
        fetched.alsoOn(primary.get(), &Clipboard::contentsFetched);
    keystroke->postPaste(method.chord);
    trace("paste-keystroke");
    co_await timers->sleep(timings.afterPaste);

    // X11 selections are fetched lazily by the paste target, so the old
    // contents cannot go back until the paste has been served.
    const bool taken = fetched.isSet() || co_await fetched.wait(timers, timings.fetchBound);
    if (taken && method.confirmsLineBreaks && text.contains(QLatin1Char('\n'))) {
        // Changing the clipboard now would make the application's yes paste
        // nothing.
        restoreAfterConfirmation(guard, restorer.release(), text, timers, timings);
        trace("clipboard-restore-deferred");
        co_return;
    }
    restorer.restore();
    trace("clipboard-restored");
    if (!taken) {
        qCDebug(insertionLog, "the focused application did not ask for the text within the bound");
        throw TextInsertionError(TextInsertionError::Code::NotTaken);
    }
}

} // namespace tolka
