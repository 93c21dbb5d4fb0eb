// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The speech analyzer's input: an unbounded stream of PCM buffers with a
// separate producer end. yield() never blocks and takes no lock: it is
// called on the real-time audio thread. finish() ends the stream; the
// consumer sees the end after every buffer yielded before it, and yields
// after finish are dropped. Any thread may produce; one thread consumes.
//
// A producer that can wait, a file read on demand rather than a
// microphone, holds itself back with waitForRoom(), so a long file occupies
// a few blocks of memory, not the whole file converted.
//
// The queue is Vyukov's intrusive multi-producer single-consumer list: a
// push is one atomic exchange and one store. The consumer sleeps on an
// atomic counter (a futex on Linux) rather than spinning, and so does a
// producer waiting for room.

#include "audio/AudioTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tolka {

class AnalyzerInputStream {
public:
    AnalyzerInputStream();
    ~AnalyzerInputStream();
    AnalyzerInputStream(const AnalyzerInputStream &) = delete;
    AnalyzerInputStream &operator=(const AnalyzerInputStream &) = delete;

    // Producer end.
    void yield(PcmBuffer buffer);
    void finish();
    // For a producer that may block: returns once fewer than limit buffers
    // are queued, or the stream has ended, or the consumer has stopped
    // taking. Sleeps meanwhile; never on the audio thread.
    void waitForRoom(std::uint32_t limit);

    enum class Next { Buffer, End, TimedOut };
    // Consumer end: waits up to the timeout for the next buffer or the end.
    Next next(PcmBuffer &buffer, std::chrono::milliseconds timeout);
    // Consumer end without waiting: a buffer if one is ready.
    std::optional<PcmBuffer> tryNext();
    // The consumer takes nothing more (it finished, failed or was
    // cancelled): a producer waiting for room goes on, and what it yields
    // is dropped.
    void stopTaking();
    // Buffers yielded and not yet taken, as seen at this moment.
    std::uint32_t queuedBuffers() const { return m_queued.load(); }

private:
    struct Node;
    void push(Node *node);
    // Pops one node, or nullptr when none is ready yet.
    Node *pop();
    // A buffer left the queue.
    void taken();
    void roomChanged();

    std::atomic<Node *> m_head;
    Node *m_tail;
    std::unique_ptr<Node> m_stub;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_endQueued{false};
    bool m_endSeen = false;
    // Bumped on every push so the consumer can sleep until something arrives.
    std::atomic<std::uint32_t> m_pushes{0};
    // Buffers yielded and not yet taken.
    std::atomic<std::uint32_t> m_queued{0};
    // Bumped whenever room may have appeared, so a waiting producer sleeps
    // until then.
    std::atomic<std::uint32_t> m_roomChanges{0};
    std::atomic<bool> m_stoppedTaking{false};
};

} // namespace tolka
