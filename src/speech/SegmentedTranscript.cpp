// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "speech/SegmentedTranscript.h"

#include <algorithm>
#include <cmath>

namespace tolka {

namespace {

// Cuts a running stream of samples into segments and decodes each one for good when it closes, so
// text once committed is only added to. append() gathers samples in m_open, measures them, commits
// at pauses or at the length limit, and may decode the rest as tentative text; finish() commits
// what remains. m_levels holds one loudness value per full block of m_open, counted from its
// start, so the two must be shortened together, as commit() does. m_decode runs inside these calls
// and also receives the text committed so far.
QString joined(const QString &before, const QString &text)
{
    if (before.isEmpty() || text.isEmpty())
        return before + text;
    return before + QLatin1Char(' ') + text;
}

} // namespace

// samplesOf() reads m_options, which must therefore be initialized before m_blockSamples. The
// minimum of one sample keeps later divisions by the block size valid.
SegmentedTranscript::SegmentedTranscript(Options options, Decode decode)
    : m_options(options),
      m_decode(std::move(decode)),
      m_blockSamples(std::max<std::size_t>(1, samplesOf(options.blockDuration)))
{ }

std::size_t SegmentedTranscript::samplesOf(std::chrono::milliseconds duration) const
{
    // At 16000 Hz, 30 ms are 480 samples; a negative duration counts as zero.
    return std::size_t(std::max<qint64>(0, qint64(duration.count()) * m_options.sampleRate / 1000));
}

std::optional<TranscriptSnapshot> SegmentedTranscript::append(const float *samples, std::size_t count, bool moreQueued)
{
    const TranscriptSnapshot before = snapshot();
    m_open.insert(m_open.end(), samples, samples + count);
    measureBlocks();

    // A pause after speech ends the segment in the middle of the quiet.
    const std::size_t pauseBlocks = std::max<std::size_t>(1, samplesOf(m_options.pauseDuration) / m_blockSamples);
    std::size_t trailingQuiet = 0;
    while (trailingQuiet < m_levels.size() && m_levels[m_levels.size() - 1 - trailingQuiet] < m_options.quietLevel)
        ++trailingQuiet;
    const std::size_t speechEnd = m_levels.size() - trailingQuiet;
    if (trailingQuiet >= pauseBlocks && hasSpeech(speechEnd)) {
        // With speech ending at block 40 and a pause of 10 blocks, the cut falls at block 45: the
        // segment keeps half the pause and the next one starts in quiet.
        commit((speechEnd + pauseBlocks / 2) * m_blockSamples);
    } else if (!hasSpeech(m_levels.size()) && m_open.size() > samplesOf(m_options.searchWindow)) {
        // Quiet alone is let go but for a lead-in, so waiting in silence
        // costs nothing.
        const std::size_t keep = pauseBlocks * m_blockSamples;
        // Rounded down to whole blocks so that the remaining levels still line up with the
        // samples. commit() applies the same speech test and drops this stretch undecoded,
        // including noises too short to count as speech.
        commit((m_open.size() - keep) / m_blockSamples * m_blockSamples);
    }
    // Speech without a pause is cut by force, repeatedly if one call brought several segments'
    // worth.
    while (m_open.size() >= samplesOf(m_options.maxSegment))
        commit(quietestCut());

    // A tentative pass decodes the whole open segment again, so it is skipped while more input
    // waits and until enough new samples have come in.
    if (!moreQueued && hasSpeech(m_levels.size())
        && m_open.size() >= m_samplesAtLastPass + samplesOf(m_options.redecodeInterval))
        decodeTentative();

    const TranscriptSnapshot after = snapshot();
    if (after == before)
        return std::nullopt;
    return after;
}

TranscriptSnapshot SegmentedTranscript::finish()
{
    measureBlocks();
    commit(m_open.size());
    return snapshot();
}

void SegmentedTranscript::measureBlocks()
{
    // Resumes after the last measured block; an incomplete block at the end waits for more
    // samples.
    for (std::size_t block = m_levels.size(); (block + 1) * m_blockSamples <= m_open.size(); ++block) {
        const float *start = m_open.data() + block * m_blockSamples;
        double energy = 0;
        for (std::size_t i = 0; i < m_blockSamples; ++i)
            energy += double(start[i]) * start[i];
        m_levels.push_back(float(std::sqrt(energy / double(m_blockSamples))));
    }
}

bool SegmentedTranscript::hasSpeech(std::size_t endBlock) const
{
    // Loud blocks are added up wherever they lie; they need not be adjacent.
    const std::size_t needed = std::max<std::size_t>(1, samplesOf(m_options.minimumSpeech) / m_blockSamples);
    const auto loud = std::count_if(m_levels.begin(), m_levels.begin() + std::min(endBlock, m_levels.size()),
                                    [this](float level) { return level >= m_options.quietLevel; });
    return std::size_t(loud) >= needed;
}

std::size_t SegmentedTranscript::quietestCut() const
{
    // The quietest block of the last search window; its start is the cut.
    const std::size_t endBlock = std::min(m_levels.size(), samplesOf(m_options.maxSegment) / m_blockSamples);
    const std::size_t windowBlocks = samplesOf(m_options.searchWindow) / m_blockSamples;
    // With 300 blocks and a window of 50, blocks 250 to 299 are searched. A short segment starts
    // at block 1, as a cut at block 0 would commit nothing.
    const std::size_t firstBlock = endBlock > windowBlocks ? endBlock - windowBlocks : 1;
    std::size_t best = endBlock;
    float bestLevel = INFINITY;
    for (std::size_t block = firstBlock; block < endBlock; ++block) {
        // The strict comparison keeps the earliest of equally quiet blocks.
        if (m_levels[block] < bestLevel) {
            bestLevel = m_levels[block];
            best = block;
        }
    }
    return std::max<std::size_t>(1, best) * m_blockSamples;
}

void SegmentedTranscript::commit(std::size_t count)
{
    count = std::min(count, m_open.size());
    if (count == 0)
        return;
    const std::size_t blocks = std::min(m_levels.size(), count / m_blockSamples);
    const bool speech = hasSpeech(count == m_open.size() ? m_levels.size() : blocks);
    if (speech) {
        const QString text = m_decode(m_open.data(), count, m_committed).trimmed();
        m_committed = joined(m_committed, text);
    }
    m_open.erase(m_open.begin(), m_open.begin() + std::ptrdiff_t(count));
    m_levels.erase(m_levels.begin(), m_levels.begin() + std::ptrdiff_t(blocks));
    // A cut inside a block leaves its rest unmeasured; it is measured again.
    if (count % m_blockSamples != 0)
        m_levels.clear();
    measureBlocks();
    // The tentative text covered samples that have now been committed or moved to the front of a
    // new segment, so it and its sample mark start over.
    m_tentative.clear();
    m_samplesAtLastPass = 0;
}

void SegmentedTranscript::decodeTentative()
{
    m_samplesAtLastPass = m_open.size();
    const QString text = m_decode(m_open.data(), m_open.size(), m_committed).trimmed();
    // The separating space goes into the tentative part, leaving the committed text unchanged when
    // the guess is replaced.
    m_tentative = m_committed.isEmpty() || text.isEmpty() ? text : QLatin1Char(' ') + text;
}

} // namespace tolka
