// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Whisper's log-mel front end, as the hub's feature extractor computes it:
// 16 kHz mono samples, zero-padded or cut to the 30 s window; a centred STFT
// (reflect-padded by n_fft/2) with n_fft 400, hop 160 and a periodic Hann
// window; the power spectrum; 80 Slaney mel filters, area-normalised, over
// 0-8000 Hz; log10 of at least 1e-10; the last frame dropped; floored at the
// maximum minus 8; then (x + 4) / 4.
//
// A window of n frames gives the first n frames of the 30 s window's
// features, floored by their own maximum, so a shortened encoder sees the
// same numbers the full one would have for the audio it is given (the zero
// padding past the audio only lowers values, so it never moves the maximum).
// The full window is maxFrames; framesFor() is the shorter window that
// covers the audio present.
//
// One LogMel is used by one thread at a time: it owns its FFT plan and its
// scratch, sized once at construction. Plans are made under a process-wide
// lock, because FFTW's planner is not thread-safe.

#include <cstddef>
#include <span>
#include <vector>

struct fftwf_plan_s;

namespace tolka::whisper {

class LogMel {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int nFft = 400;
    static constexpr int hopLength = 160;
    static constexpr int frequencyBins = nFft / 2 + 1;
    static constexpr int windowSamples = 30 * sampleRate;
    static constexpr int maxFrames = windowSamples / hopLength; // 3000

    explicit LogMel(int melBins = 80);
    ~LogMel();
    LogMel(const LogMel &) = delete;
    LogMel &operator=(const LogMel &) = delete;

    int melBins() const { return m_melBins; }

    // The frames that cover sampleCount samples, rounded up to an even count
    // (conv2 halves it), at least 2 and at most maxFrames.
    static int framesFor(std::size_t sampleCount);

    // Writes the features of the first frames frames of samples into out,
    // mel-major as the encoder's conv1 reads them: out[m * frames + t].
    // out must hold melBins() * frames floats; 1 <= frames <= maxFrames.
    void compute(std::span<const float> samples, int frames, std::span<float> out);

    // The filter bank, [melBins][frequencyBins], for tests.
    const std::vector<float> &filters() const { return m_filters; }
    // The periodic Hann window of nFft, for tests.
    const std::vector<float> &window() const { return m_window; }

private:
    float sampleAt(std::span<const float> samples, long index) const;

    int m_melBins;
    std::vector<float> m_window;
    std::vector<float> m_filters; // dense, for tests and the band limits below
    std::vector<int> m_filterFirst; // the first nonzero bin of each filter
    std::vector<int> m_filterLast; // one past the last
    fftwf_plan_s *m_plan = nullptr;
    float *m_frame = nullptr; // nFft real inputs (fftwf_malloc)
    float *m_spectrum = nullptr; // frequencyBins complex outputs, interleaved
    std::vector<float> m_power; // frequencyBins
};

} // namespace tolka::whisper
