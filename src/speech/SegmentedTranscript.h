// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The live transcript of a recognizer that decodes whole stretches of audio
// at once (a model with a fixed window, such as a 30-second encoder), rather
// than word by word.
//
// Audio arrives in blocks. The open segment, everything since the last
// committed one, is decoded again on its newest audio as tentative text,
// once at least redecodeInterval of new audio has come and no more input is
// already waiting (a recognizer that has fallen behind catches up first, so
// no stale pass is ever run). A segment is committed at a pause, once
// pauseDuration of quiet follows speech, or before it would outgrow
// maxSegment; committing decodes it once more with its whole audio, and its
// text never changes again. finish() decodes what is open and commits it.
//
// The segments partition the samples: each sample belongs to exactly one
// segment, so nothing is dropped or heard twice at a boundary. A cut before
// maxSegment falls at the quietest block of the segment's last
// searchWindow, so a word is rarely split. Audio of committed segments is
// let go: memory and each pass's cost stay bounded however long the
// dictation.
//
// Quiet is an RMS level per block of blockDuration. A segment without any
// speech is never decoded: silence gives no text without running the model.

#include "speech/SpeechEngine.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tolka {

class SegmentedTranscript {
public:
    struct Options {
        int sampleRate = 16000;
        std::chrono::milliseconds redecodeInterval{500};
        std::chrono::milliseconds pauseDuration{700};
        std::chrono::milliseconds maxSegment{28000};
        std::chrono::milliseconds searchWindow{3000};
        std::chrono::milliseconds blockDuration{20};
        // Below this RMS level (full scale 1.0) a block is quiet.
        float quietLevel = 0.01f;
        // This much speech, in blocks above the quiet level, makes a
        // segment worth decoding.
        std::chrono::milliseconds minimumSpeech{100};
    };

    // Decodes mono float samples at the sample rate. committedBefore is the
    // text committed so far, for a recognizer that takes it as context.
    // Returns the segment's text; empty when it holds no words.
    using Decode = std::function<QString(const float *samples, std::size_t count, const QString &committedBefore)>;

    SegmentedTranscript(Options options, Decode decode);

    // Takes the next samples. moreQueued: further input is already waiting,
    // so no tentative pass runs now. Returns the new snapshot when the text
    // changed.
    std::optional<TranscriptSnapshot> append(const float *samples, std::size_t count, bool moreQueued);
    // Decodes and commits the open segment; the whole transcript.
    TranscriptSnapshot finish();

    TranscriptSnapshot snapshot() const { return {m_committed, m_tentative}; }
    // Samples held for the open segment.
    std::size_t openSamples() const { return m_open.size(); }

private:
    std::size_t samplesOf(std::chrono::milliseconds duration) const;
    // Classifies the open segment's blocks completed since the last call.
    void measureBlocks();
    bool hasSpeech(std::size_t endBlock) const;
    // Commits the open segment's first count samples.
    void commit(std::size_t count);
    std::size_t quietestCut() const;
    void decodeTentative();

    Options m_options;
    Decode m_decode;
    std::size_t m_blockSamples;
    std::vector<float> m_open;
    // Per completed block of the open segment: its RMS level.
    std::vector<float> m_levels;
    std::size_t m_samplesAtLastPass = 0;
    QString m_committed;
    QString m_tentative;
};

} // namespace tolka
