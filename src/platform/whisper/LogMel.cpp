// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/LogMel.h"

#include <QtGlobal>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

namespace tolka::whisper {

namespace {

// FFTW's planner keeps global state: making or destroying a plan from two
// threads at once corrupts it. Executing a plan is safe.
std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The Slaney mel scale: linear below 1 kHz, logarithmic above.
constexpr double minLogHertz = 1000.0;
constexpr double minLogMel = 15.0;
const double logStep = 27.0 / std::log(6.4);

double hertzToMel(double hertz)
{
    if (hertz < minLogHertz)
        return 3.0 * hertz / 200.0;
    return minLogMel + std::log(hertz / minLogHertz) * logStep;
}

double melToHertz(double mel)
{
    if (mel < minLogMel)
        return 200.0 * mel / 3.0;
    return minLogHertz * std::exp((mel - minLogMel) / logStep);
}

constexpr double maxFrequency = 8000.0;
constexpr float melFloor = 1e-10f;

} // namespace

LogMel::LogMel(int melBins)
    : m_melBins(melBins),
      m_window(nFft),
      m_filters(std::size_t(melBins) * frequencyBins),
      m_filterFirst(std::size_t(melBins)),
      m_filterLast(std::size_t(melBins)),
      m_power(frequencyBins)
{
    // Periodic Hann: the window of nFft + 1 points without its last, which
    // makes overlapping frames sum to a constant.
    for (int n = 0; n < nFft; ++n)
        m_window[std::size_t(n)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / nFft));

    // Triangles between mel-spaced corners, each scaled to unit area
    // (2 / its width in Hz), as librosa's norm='slaney'.
    std::vector<double> corners(std::size_t(melBins) + 2);
    const double melLow = hertzToMel(0.0), melHigh = hertzToMel(maxFrequency);
    for (std::size_t i = 0; i < corners.size(); ++i)
        corners[i] = melToHertz(melLow + (melHigh - melLow) * double(i) / double(melBins + 1));
    const double binHertz = double(sampleRate) / nFft;
    for (int m = 0; m < melBins; ++m) {
        const double left = corners[std::size_t(m)], centre = corners[std::size_t(m) + 1],
                     right = corners[std::size_t(m) + 2];
        const double area = 2.0 / (right - left);
        int first = frequencyBins, last = 0;
        for (int k = 0; k < frequencyBins; ++k) {
            const double f = k * binHertz;
            const double rising = (f - left) / (centre - left);
            const double falling = (right - f) / (right - centre);
            const double weight = std::max(0.0, std::min(rising, falling)) * area;
            m_filters[std::size_t(m) * frequencyBins + std::size_t(k)] = float(weight);
            if (weight > 0.0) {
                first = std::min(first, k);
                last = k + 1;
            }
        }
        m_filterFirst[std::size_t(m)] = std::min(first, last);
        m_filterLast[std::size_t(m)] = last;
    }

    m_frame = fftwf_alloc_real(nFft);
    m_spectrum = reinterpret_cast<float *>(fftwf_alloc_complex(frequencyBins));
    const std::lock_guard lock(plannerMutex());
    m_plan = fftwf_plan_dft_r2c_1d(nFft, m_frame, reinterpret_cast<fftwf_complex *>(m_spectrum), FFTW_ESTIMATE);
}

LogMel::~LogMel()
{
    {
        const std::lock_guard lock(plannerMutex());
        if (m_plan)
            fftwf_destroy_plan(m_plan);
    }
    fftwf_free(m_frame);
    fftwf_free(m_spectrum);
}

int LogMel::framesFor(std::size_t sampleCount)
{
    const std::size_t frames = (sampleCount + hopLength - 1) / hopLength;
    const std::size_t even = frames + (frames % 2);
    return int(std::clamp<std::size_t>(even, 2, maxFrames));
}

// The padded 30 s signal: the samples, zeros after them, cut at the window,
// and reflected (without repeating the edge sample) past either end, as the
// feature extractor pads before its centred STFT.
float LogMel::sampleAt(std::span<const float> samples, long index) const
{
    if (index < 0)
        index = -index;
    else if (index >= windowSamples)
        index = 2L * (windowSamples - 1) - index;
    return std::size_t(index) < samples.size() ? samples[std::size_t(index)] : 0.0f;
}

void LogMel::compute(std::span<const float> samples, int frames, std::span<float> out)
{
    Q_ASSERT(frames >= 1 && frames <= maxFrames);
    Q_ASSERT(out.size() >= std::size_t(m_melBins) * std::size_t(frames));
    if (frames < 1 || frames > maxFrames || out.size() < std::size_t(m_melBins) * std::size_t(frames))
        return;
    if (samples.size() > std::size_t(windowSamples))
        samples = samples.first(std::size_t(windowSamples));

    auto *spectrum = reinterpret_cast<const fftwf_complex *>(m_spectrum);
    float highest = -std::numeric_limits<float>::infinity();
    for (int t = 0; t < frames; ++t) {
        const long start = long(t) * hopLength - nFft / 2;
        if (start >= 0 && std::size_t(start) + nFft <= samples.size()) {
            const float *x = samples.data() + start;
            for (int n = 0; n < nFft; ++n)
                m_frame[n] = x[n] * m_window[std::size_t(n)];
        } else {
            for (int n = 0; n < nFft; ++n)
                m_frame[n] = sampleAt(samples, start + n) * m_window[std::size_t(n)];
        }
        fftwf_execute(m_plan);
        for (int k = 0; k < frequencyBins; ++k)
            m_power[std::size_t(k)] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];

        // Each triangle covers a few bins of the 201, so it is summed over
        // those alone; a dense product would be almost all zeros.
        for (int m = 0; m < m_melBins; ++m) {
            const float *filter = m_filters.data() + std::size_t(m) * frequencyBins;
            float energy = 0.0f;
            for (int k = m_filterFirst[std::size_t(m)]; k < m_filterLast[std::size_t(m)]; ++k)
                energy += filter[k] * m_power[std::size_t(k)];
            const float value = std::log10(std::max(energy, melFloor));
            out[std::size_t(m) * std::size_t(frames) + std::size_t(t)] = value;
            highest = std::max(highest, value);
        }
    }

    // The dynamic range is cut to 8 decades below the loudest value, then
    // scaled to about [-1, 1], as the model was trained.
    const float floor = highest - 8.0f;
    for (std::size_t i = 0; i < std::size_t(m_melBins) * std::size_t(frames); ++i)
        out[i] = (std::max(out[i], floor) + 4.0f) / 4.0f;
}

} // namespace tolka::whisper
