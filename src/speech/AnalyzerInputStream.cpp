// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "speech/AnalyzerInputStream.h"

#include <QDeadlineTimer>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace tolka {

// Links heap-allocated nodes from m_tail, the consumer's end, to m_head, where producers swap
// themselves in; one reusable stub node keeps the list from ever being empty. yield() and finish()
// hand nodes to push(), which links a node and then bumps m_pushes; next() and tryNext() fetch
// nodes through pop(), free them and report each departed buffer through taken(). m_pushes and
// m_roomChanges are the futex words the consumer and a waiting producer sleep on. m_tail and
// m_endSeen are plain members, so consumer calls must not overlap, and destruction must wait until
// producers and consumer are done.
struct AnalyzerInputStream::Node {
    std::atomic<Node *> next{nullptr};
    PcmBuffer buffer;
    bool isEnd = false;
};

namespace {

// std::atomic::wait has no timeout; the futex call underneath it does.
void waitWhileEqual(std::atomic<std::uint32_t> &word, std::uint32_t expected, std::chrono::milliseconds timeout)
{
    // Splits the timeout for the kernel: 1500 ms becomes 1 s and 500000000 ns.
    timespec span{};
    span.tv_sec = time_t(timeout.count() / 1000);
    span.tv_nsec = long((timeout.count() % 1000) * 1000000);
    // The kernel compares the word with expected before sleeping and returns at once if they
    // differ. A return proves nothing by itself, since a signal can also end the wait, so callers
    // loop and check again.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, &span, nullptr, 0);
}

void waitWhileEqual(std::atomic<std::uint32_t> &word, std::uint32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeAll(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

// The futex calls treat the atomic as a bare 32-bit word, so it must hold nothing besides the
// value.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

AnalyzerInputStream::AnalyzerInputStream() : m_stub(std::make_unique<Node>())
{
    m_head.store(m_stub.get(), std::memory_order_relaxed);
    m_tail = m_stub.get();
}

AnalyzerInputStream::~AnalyzerInputStream()
{
    // pop() never hands out the stub, so this frees only nodes made by yield() and finish(); the
    // stub belongs to m_stub.
    while (Node *node = pop())
        delete node;
}

void AnalyzerInputStream::push(Node *node)
{
    node->next.store(nullptr, std::memory_order_relaxed);
    // The exchange fixes the order among competing producers. Until the store below, the new node
    // is the head but cannot be reached from its predecessor, a gap that pop() has to recognize.
    Node *previous = m_head.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
    m_pushes.fetch_add(1, std::memory_order_release);
    wakeAll(m_pushes);
}

AnalyzerInputStream::Node *AnalyzerInputStream::pop()
{
    Node *tail = m_tail;
    Node *next = tail->next.load(std::memory_order_acquire);
    if (tail == m_stub.get()) {
        if (!next)
            return nullptr;
        m_tail = next;
        tail = next;
        next = next->next.load(std::memory_order_acquire);
    }
    // A node can leave only once its successor is known, because m_tail must have somewhere to
    // move.
    if (next) {
        m_tail = next;
        return tail;
    }
    if (tail != m_head.load(std::memory_order_acquire))
        return nullptr; // a producer is between its exchange and its link
    // The last node has no successor, so the stub is queued again behind it. With stub -> A, the
    // stub is skipped, A is found to be the head, the list becomes A -> stub, m_tail moves to the
    // stub and A is returned.
    push(m_stub.get());
    next = tail->next.load(std::memory_order_acquire);
    if (next) {
        m_tail = next;
        return tail;
    }
    // Another producer slipped in ahead of the stub and has not linked its node yet; the tail
    // stays in place for a later call.
    return nullptr;
}

void AnalyzerInputStream::yield(PcmBuffer buffer)
{
    if (m_finished.load(std::memory_order_acquire) || m_stoppedTaking.load(std::memory_order_acquire))
        return;
    auto *node = new Node;
    node->buffer = std::move(buffer);
    // Counted before the node becomes visible; otherwise the consumer could take it first and
    // drive the unsigned count below zero.
    m_queued.fetch_add(1);
    push(node);
}

void AnalyzerInputStream::waitForRoom(std::uint32_t limit)
{
    for (;;) {
        // Read before the checks: a change after them makes the wait return
        // at once, so no wake-up is lost between the two.
        const std::uint32_t seen = m_roomChanges.load();
        if (m_queued.load() < limit || m_finished.load() || m_stoppedTaking.load())
            return;
        waitWhileEqual(m_roomChanges, seen);
    }
}

void AnalyzerInputStream::roomChanged()
{
    m_roomChanges.fetch_add(1);
    wakeAll(m_roomChanges);
}

void AnalyzerInputStream::stopTaking()
{
    m_stoppedTaking.store(true);
    roomChanged();
}

void AnalyzerInputStream::finish()
{
    // The flag goes up before the wake-up, so a producer leaving waitForRoom() already sees the
    // stream as ended.
    m_finished.store(true, std::memory_order_release);
    roomChanged();
    // Repeated calls are harmless: only the first one queues an end node. That node is not counted
    // in m_queued, which is why the consumer skips taken() for it.
    if (m_endQueued.exchange(true, std::memory_order_acq_rel))
        return;
    auto *node = new Node;
    node->isEnd = true;
    push(node);
}

void AnalyzerInputStream::taken()
{
    m_queued.fetch_sub(1);
    roomChanged();
}

std::optional<PcmBuffer> AnalyzerInputStream::tryNext()
{
    // An empty result means either nothing ready or the end reached; only next() tells the two
    // apart.
    if (m_endSeen)
        return std::nullopt;
    Node *node = pop();
    if (!node)
        return std::nullopt;
    std::unique_ptr<Node> owned(node);
    if (owned->isEnd) {
        m_endSeen = true;
        return std::nullopt;
    }
    taken();
    return std::move(owned->buffer);
}

AnalyzerInputStream::Next AnalyzerInputStream::next(PcmBuffer &buffer, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        if (m_endSeen)
            return Next::End;
        const std::uint32_t seen = m_pushes.load(std::memory_order_acquire);
        if (Node *node = pop()) {
            std::unique_ptr<Node> owned(node);
            if (owned->isEnd) {
                m_endSeen = true;
                return Next::End;
            }
            buffer = std::move(owned->buffer);
            taken();
            return Next::Buffer;
        }
        // Checked after the pop, so a node that is ready is delivered even with a timeout of zero.
        if (deadline.hasExpired())
            return Next::TimedOut;
        // A push bumps the counter only after linking its node, so a push
        // that raced with the pop above changes the counter and the wait
        // returns at once.
        waitWhileEqual(m_pushes, seen, std::chrono::milliseconds(deadline.remainingTime()));
    }
}

} // namespace tolka
