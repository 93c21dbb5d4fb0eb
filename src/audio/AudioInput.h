// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The sound system as a dictation needs it: start capturing the default
// input, and a session object that is the running capture. Captured audio
// arrives in blocks of a fixed frame count, in the input's own format, on
// the sound system's thread. Destroying the session ends the capture;
// finish() ends it too, but first hands on the partly filled last block, so
// the end of the last word reaches the recognizer.

#include "audio/AudioTypes.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tolka {

using BufferCallback = std::function<void(const PcmBuffer &, const AudioTime &)>;
using CaptureFailureCallback = std::function<void(const QString &description)>;

class CaptureSession {
public:
    // Ends the capture; no callback runs once it has returned.
    virtual ~CaptureSession() = default;
    // Hands what was captured but not yet delivered (the partly filled last
    // block) to the buffer callback, on the calling thread, then ends the
    // capture. Nothing is delivered after it returns.
    virtual void finish() = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;

    // A source read on demand, such as a file, can wait for its consumer;
    // a microphone cannot: its audio arrives whether or not anyone keeps up.
    virtual bool canWaitForConsumer() const { return false; }

    // Starts capturing in blocks of blockFrames. onBuffer runs on the sound
    // system's thread and must not block, unless canWaitForConsumer(), when
    // it may block to hold the capture back; onFailure runs there at most once
    // when the capture breaks off by itself (the server or the input went
    // away). Throws RecorderError. Waits on the sound server off the
    // caller's thread.
    virtual QCoro::Task<std::unique_ptr<CaptureSession>> startCapture(quint32 blockFrames, BufferCallback onBuffer,
                                                                      CaptureFailureCallback onFailure) = 0;
};

} // namespace tolka
