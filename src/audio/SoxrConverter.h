// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The audio converter over libsoxr. Channels are mixed first (with fewer
// output channels, input channel i folds onto output i mod n and each output
// averages what it receives, so stereo becomes the mean of both; with more,
// output c repeats input c mod n), then libsoxr resamples and writes the
// output sample type. The resampler runs on one thread and keeps its filter
// state across buffers, so consecutive buffers join without clicks.

#include "audio/AudioConverter.h"

#include <vector>

struct soxr;

namespace tolka {

class SoxrConverter final : public AudioConverter {
public:
    // nullptr when either format is unusable (no channels, a rate that is
    // not a positive number, planar samples) or libsoxr refuses the pair.
    static std::unique_ptr<AudioConverter> create(const AudioFormat &from, const AudioFormat &to);

    ~SoxrConverter() override;
    SoxrConverter(const SoxrConverter &) = delete;
    SoxrConverter &operator=(const SoxrConverter &) = delete;

    std::optional<QString> convert(PcmBuffer &output, const InputBlock &input) override;
    PcmBuffer flush() override;

private:
    SoxrConverter(AudioFormat from, AudioFormat to, soxr *resampler);
    void mixIn(const PcmBuffer &buffer);
    // Resamples the pending input into output; flush ends the stream and
    // lets out what the filter still holds.
    std::optional<QString> drain(PcmBuffer &output, bool flush);

    AudioFormat m_from;
    AudioFormat m_to;
    soxr *m_resampler;
    // Input mixed to the output's channels, as float, not yet resampled.
    std::vector<float> m_pending;
};

} // namespace tolka
