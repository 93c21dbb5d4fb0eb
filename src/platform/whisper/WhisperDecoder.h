// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Dictation with a whisper model: one utterance of at most 30 s in, its text
// out, decoded greedily with the guards that keep silence and noise from
// turning into words.
//
// transcribe():
//   1. An energy gate: when no 20 ms frame reaches the gate's level, or the
//      loudest rises too little above the floor to be speech, the model is
//      not run.
//   2. The log-mel features of the audio, over the full 30 s window or, with
//      shortenEncoder, first over a window 1 s past the audio's end (5 s at
//      least).
//   3. The prompt: optionally <|startofprev|> and the user's dictionary
//      words (each with a leading space, at most 223 tokens), then
//      <|startoftranscript|>, the language, <|transcribe|>, <|notimestamps|>.
//   4. Greedy decoding: suppress_tokens (and every control token but
//      <|endoftext|>) at every step, begin_suppress_tokens at the first; up
//      to <|endoftext|> or maxTokens; a tail that repeats an n-gram, or a
//      text that starts over, is cut back to its first copy and decoding
//      stops there.
//   5. No speech: <|nocaptions|> more likely than 0.6 right after
//      <|startoftranscript|>, with a mean log-probability below -1, gives no
//      text.
//   6. Fallback: a text whose zlib compression ratio is above 2.4 or whose
//      mean log-probability is below -1 (-0.5 from a shortened window)
//      fails. From a shortened window it is decoded again over the full
//      window; from the full window, by
//      sampling at temperature 0.2, 0.4, ... 1.0 with a seeded generator.
//      The first text that passes is kept, else the most likely.
//
// One WhisperDecoder runs one utterance at a time, on the model it was given.

#include "platform/whisper/LogMel.h"
#include "platform/whisper/WhisperModel.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolka::whisper {

struct DecodeOptions {
    QString language = QStringLiteral("en");
    // Words the user wants spelt their way (names, jargon), given to the
    // model as the text before this one.
    QStringList promptWords;
    int maxTokens = 224;
    bool temperatureFallback = true;
    // Encodes only as much of the window as the audio needs; the models were
    // trained on full windows, so this trades some accuracy for time.
    bool shortenEncoder = true;
    uint64_t seed = 0;
    // The loudest 20 ms frame must reach this RMS level, in dB below full
    // scale, and rise this far above the quietest tenth of the frames, for
    // the model to run at all: speech comes and goes between syllables
    // (over 30 dB in Debian's LibriVox recordings), steady hiss and hum do
    // not (under 11 dB).
    double energyGateDbfs = -50.0;
    double speechRiseDb = 15.0;
};

enum class Silence {
    None, // speech, or at least the model was run and gave text
    BelowEnergyGate, // too quiet to run the model
    NoSpeech, // the model judged it not speech
};

struct Transcript {
    QString text;
    // Per chosen token, <|endoftext|> among them, at temperature 1.
    double averageLogProbability = 0.0;
    // <|nocaptions|> after <|startoftranscript|>; 1 below the energy gate.
    double noSpeechProbability = 0.0;
    int tokens = 0; // text tokens, without <|endoftext|>
    std::vector<int> tokenIds;
    double temperature = 0.0; // of the attempt kept
    double compressionRatio = 0.0;
    bool repetitionCut = false;
    int attempts = 0; // decodings run, over every window and temperature
    int frames = 0; // the window the text came from
    Silence silence = Silence::None;
    QString error; // why nothing was decoded, e.g. an unknown language
};

class WhisperDecoder {
public:
    static constexpr double noSpeechThreshold = 0.6;
    static constexpr double logProbabilityThreshold = -1.0;
    static constexpr double compressionRatioThreshold = 2.4;
    static constexpr double temperatureStep = 0.2;
    static constexpr int maxPromptTokens = 223;
    // Audio past the end given to a shortened encoder, so the last word is
    // not at the very edge of its window, and the least window it gets:
    // whisper-tiny hears a one-word "Yes." as "BS." in a 2 s window.
    static constexpr std::size_t shortenedMarginSamples = LogMel::sampleRate;
    static constexpr std::size_t shortenedMinimumSamples = 5 * LogMel::sampleRate;
    // The mean log-probability below which a shortened window's text is
    // decoded again over the full window (the full window's own bound is
    // logProbabilityThreshold).
    static constexpr double shortenedLogProbabilityThreshold = -0.5;

    explicit WhisperDecoder(WhisperModel &model);

    Transcript transcribe(const float *samples16k, std::size_t count, const DecodeOptions &options);

    // Runs the model once over the least shortened window and a short text,
    // so the first dictation does not pay for making oneDNN's primitives,
    // starting OpenMP's team and paging in the weights. Call it on the
    // thread that will transcribe, after load.
    void warmUp();

    // The frames transcribe() encodes for count samples.
    int framesFor(std::size_t count, bool shortenEncoder) const;
    // The prompt before <|startoftranscript|>: empty without words, else
    // <|startofprev|> and as many whole words as fit in maxPromptTokens.
    std::vector<int> dictionaryPrompt(const QStringList &words) const;

private:
    struct Attempt;
    bool encodeWindow(const float *samples, std::size_t count, int frames, const std::vector<int> &prompt,
                      const std::vector<int> &task, Transcript *result);
    Attempt decodeOnce(int promptLength, double temperature, int maxTokens, uint64_t seed);

    WhisperModel &m_model;
    LogMel m_logMel;
    std::vector<float> m_features;
    std::vector<float> m_firstLogits; // after the prompt, kept for the retries
    std::vector<float> m_work; // one step's logits under suppression
    std::vector<bool> m_suppressed;
    std::vector<bool> m_suppressedFirst;
    int m_endOfText = -1;
    int m_noSpeech = -1;
};

// The level of the loudest 20 ms frame, its mean removed, in dB below full
// scale; -inf for digital silence.
double loudestFrameDbfs(const float *samples, std::size_t count);

// The level of the frame that a tenth of the 20 ms frames are quieter than:
// the floor between words.
double quietFrameDbfs(const float *samples, std::size_t count);

// UTF-8 bytes over their zlib-compressed bytes: a text that repeats itself
// compresses well. 0 for an empty text.
double compressionRatio(const QString &text);

// The length to keep of tokens: all of them, unless they end in an n-gram
// repeated back to back often enough to be a loop (at least 3 times over at
// least 12 tokens, or twice when it is 8 tokens or more), in which case what
// stays ends with its first copy; or unless they end by starting over, with
// their own first 8 tokens or more, in which case the restart is dropped.
std::size_t repetitionCut(std::span<const int> tokens);

} // namespace tolka::whisper
