// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/WhisperDecoder.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace tolka::whisper {

namespace {

constexpr std::size_t gateFrameSamples = LogMel::sampleRate / 50; // 20 ms
constexpr double maxTemperature = 1.0;
// A loop is a short n-gram back to back at least 3 times over 12 tokens, or a
// phrase of 8 tokens or more said twice in a row. The shortened encoder's
// typical fault is the whole utterance transcribed a second time, so the
// text starting over from its first 8 tokens is cut as soon as it does,
// rather than once the second copy is done.
constexpr std::size_t minRepeats = 3;
constexpr std::size_t minRepeatedTokens = 12;
constexpr std::size_t minTwicePhrase = 8;

double logSumExp(std::span<const float> logits)
{
    float highest = -std::numeric_limits<float>::infinity();
    for (float v : logits)
        highest = std::max(highest, v);
    if (!std::isfinite(highest))
        return highest;
    double sum = 0.0;
    for (float v : logits)
        sum += std::exp(double(v) - highest);
    return highest + std::log(sum);
}

// The RMS level of one frame, its mean removed (a microphone's DC offset is
// not sound), in dB below full scale.
double frameLevel(const float *samples, std::size_t n)
{
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += samples[i];
    const double mean = sum / double(n);
    for (std::size_t i = 0; i < n; ++i)
        squares += (samples[i] - mean) * (samples[i] - mean);
    return squares > 0.0 ? 10.0 * std::log10(squares / double(n)) : -std::numeric_limits<double>::infinity();
}

} // namespace

double loudestFrameDbfs(const float *samples, std::size_t count)
{
    double loudest = -std::numeric_limits<double>::infinity();
    for (std::size_t start = 0; start < count; start += gateFrameSamples)
        loudest = std::max(loudest, frameLevel(samples + start, std::min(gateFrameSamples, count - start)));
    return loudest;
}

double quietFrameDbfs(const float *samples, std::size_t count)
{
    std::vector<double> levels;
    for (std::size_t start = 0; start + gateFrameSamples <= count; start += gateFrameSamples)
        levels.push_back(frameLevel(samples + start, gateFrameSamples));
    if (levels.empty())
        return loudestFrameDbfs(samples, count);
    const auto tenth = levels.begin() + std::ptrdiff_t(levels.size() / 10);
    std::nth_element(levels.begin(), tenth, levels.end());
    return *tenth;
}

double compressionRatio(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return 0.0;
    // qCompress is zlib behind a 4-byte length.
    const QByteArray compressed = qCompress(bytes);
    return double(bytes.size()) / double(std::max<qsizetype>(1, compressed.size() - 4));
}

std::size_t repetitionCut(std::span<const int> tokens)
{
    const std::size_t size = tokens.size();
    for (std::size_t n = 1; 2 * n <= size; ++n) {
        std::size_t copies = 1;
        while ((copies + 1) * n <= size
               && std::equal(tokens.end() - std::ptrdiff_t(n), tokens.end(),
                             tokens.end() - std::ptrdiff_t((copies + 1) * n)))
            ++copies;
        if ((copies >= minRepeats && copies * n >= minRepeatedTokens) || (copies >= 2 && n >= minTwicePhrase))
            return size - (copies - 1) * n;
    }
    for (std::size_t m = minTwicePhrase; 2 * m <= size; ++m) {
        if (std::equal(tokens.begin(), tokens.begin() + std::ptrdiff_t(m), tokens.end() - std::ptrdiff_t(m)))
            return size - m;
    }
    return size;
}

struct WhisperDecoder::Attempt {
    std::vector<int> tokens;
    double sumLogProbability = 0.0;
    int chosen = 0; // steps taken, <|endoftext|> among them
    bool repetitionCut = false;
    double temperature = 0.0;
    int frames = 0;
    double noSpeechProbability = 0.0; // of the window it was decoded from

    double average() const { return chosen > 0 ? sumLogProbability / chosen : 0.0; }
};

WhisperDecoder::WhisperDecoder(WhisperModel &model) : m_model(model), m_logMel(model.config().numMelBins)
{
    const WhisperConfig &config = model.config();
    const WhisperTokenizer &tokenizer = model.tokenizer();
    const auto vocab = std::size_t(config.vocabSize);
    m_endOfText = config.eosTokenId;
    m_noSpeech = tokenizer.specialToken(QStringLiteral("<|nocaptions|>"))
                     .value_or(tokenizer.specialToken(QStringLiteral("<|nospeech|>")).value_or(-1));

    // A control token other than <|endoftext|> is never text in a
    // transcript without timestamps, whether or not suppress_tokens lists it.
    m_suppressed.assign(vocab, false);
    for (int id : config.suppressTokens)
        m_suppressed[std::size_t(id)] = true;
    for (std::size_t id = 0; id < vocab; ++id)
        if (tokenizer.isSpecial(int(id)) && int(id) != m_endOfText)
            m_suppressed[id] = true;
    m_suppressedFirst = m_suppressed;
    for (int id : config.beginSuppressTokens)
        m_suppressedFirst[std::size_t(id)] = true;
    m_firstLogits.resize(vocab);
    m_work.resize(vocab);
}

int WhisperDecoder::framesFor(std::size_t count, bool shortenEncoder) const
{
    if (!shortenEncoder)
        return m_model.maxFrames();
    const std::size_t window = std::max(count + shortenedMarginSamples, shortenedMinimumSamples);
    return std::min(LogMel::framesFor(window), m_model.maxFrames());
}

std::vector<int> WhisperDecoder::dictionaryPrompt(const QStringList &words) const
{
    std::vector<int> prompt;
    const std::optional<int> previous = m_model.config().prevSotTokenId
        ? m_model.config().prevSotTokenId
        : m_model.tokenizer().specialToken(QStringLiteral("<|startofprev|>"));
    if (!previous)
        return prompt;
    for (const QString &word : words) {
        const QString trimmed = word.simplified();
        if (trimmed.isEmpty())
            continue;
        // As the word would appear inside a sentence: after a space, which
        // is how the model will spell it.
        const std::vector<int> tokens = m_model.tokenizer().encode(QLatin1Char(' ') + trimmed);
        if (prompt.size() + tokens.size() > std::size_t(maxPromptTokens))
            break;
        prompt.insert(prompt.end(), tokens.begin(), tokens.end());
    }
    if (!prompt.empty())
        prompt.insert(prompt.begin(), *previous);
    return prompt;
}

WhisperDecoder::Attempt WhisperDecoder::decodeOnce(int promptLength, double temperature, int maxTokens, uint64_t seed)
{
    Attempt attempt;
    attempt.temperature = temperature;
    attempt.frames = m_model.encoderPositions() * 2;
    std::mt19937_64 generator(seed);
    std::span<const float> logits = m_firstLogits;
    int position = promptLength;
    while (true) {
        const std::vector<bool> &suppressed = attempt.chosen == 0 ? m_suppressedFirst : m_suppressed;
        for (std::size_t id = 0; id < m_work.size(); ++id)
            m_work[id] = suppressed[id] ? -std::numeric_limits<float>::infinity() : logits[id];
        const double normaliser = logSumExp(m_work);

        int token = 0;
        if (temperature <= 0.0) {
            token = int(std::max_element(m_work.begin(), m_work.end()) - m_work.begin());
        } else {
            // Sampled from softmax(logits / T); the log-probability that is
            // scored stays the model's own, at T = 1.
            const float highest = *std::max_element(m_work.begin(), m_work.end());
            double total = 0.0;
            for (float v : m_work)
                total += std::exp((double(v) - highest) / temperature);
            double target = std::uniform_real_distribution<double>(0.0, total)(generator);
            token = int(std::max_element(m_work.begin(), m_work.end()) - m_work.begin());
            for (std::size_t id = 0; id < m_work.size(); ++id) {
                target -= std::exp((double(m_work[id]) - highest) / temperature);
                if (target <= 0.0 && !suppressed[id]) {
                    token = int(id);
                    break;
                }
            }
        }
        attempt.sumLogProbability += double(m_work[std::size_t(token)]) - normaliser;
        ++attempt.chosen;
        if (token == m_endOfText)
            break;
        attempt.tokens.push_back(token);
        const std::size_t keep = repetitionCut(attempt.tokens);
        if (keep < attempt.tokens.size()) {
            attempt.tokens.resize(keep);
            attempt.repetitionCut = true;
            break;
        }
        if (int(attempt.tokens.size()) >= maxTokens)
            break;
        logits = m_model.decoderStep(token, position++);
        if (logits.empty())
            break;
    }
    return attempt;
}

bool WhisperDecoder::encodeWindow(const float *samples, std::size_t count, int frames, const std::vector<int> &prompt,
                                  const std::vector<int> &task, Transcript *result)
{
    m_features.resize(std::size_t(m_logMel.melBins()) * std::size_t(frames));
    m_logMel.compute({samples, count}, frames, m_features);
    if (!m_model.encode(m_features, frames)) {
        result->error = QStringLiteral("the encoder refused %1 frames").arg(frames);
        return false;
    }
    // The prompt in two feeds: up to <|startoftranscript|>, whose logits give
    // the no-speech probability (the model learnt to answer <|nocaptions|>
    // there instead of a language), then the task.
    const std::span<const float> atStart = m_model.decode(prompt, 0);
    if (atStart.empty()) {
        result->error = QStringLiteral("the decoder refused the prompt");
        return false;
    }
    // Read before the next feed, which reuses the logits' storage.
    result->noSpeechProbability =
        m_noSpeech >= 0 ? std::exp(double(atStart[std::size_t(m_noSpeech)]) - logSumExp(atStart)) : 0.0;
    const std::span<const float> first = m_model.decode(task, int(prompt.size()));
    if (first.empty()) {
        result->error = QStringLiteral("the decoder refused the task");
        return false;
    }
    std::copy(first.begin(), first.end(), m_firstLogits.begin());
    return true;
}

void WhisperDecoder::warmUp()
{
    constexpr int textTokens = 32; // a sentence or two of dictation
    const std::vector<float> silence(shortenedMinimumSamples, 0.0f);
    const int frames = framesFor(silence.size(), true);
    m_features.resize(std::size_t(m_logMel.melBins()) * std::size_t(frames));
    m_logMel.compute(silence, frames, m_features);
    if (!m_model.encode(m_features, frames))
        return;
    // Only the shapes matter here, so any token does: the prompt's two
    // feeds, as transcribe() makes them, then one token at a time.
    const int token = m_endOfText;
    m_model.decode(std::vector<int>{token}, 0);
    m_model.decode(std::vector<int>(3, token), 1);
    for (int position = 4; position < 4 + textTokens; ++position)
        m_model.decoderStep(token, position);
}

Transcript WhisperDecoder::transcribe(const float *samples16k, std::size_t count, const DecodeOptions &options)
{
    Transcript result;
    const WhisperConfig &config = m_model.config();
    const std::optional<int> language = config.languageToken(options.language);
    const std::optional<int> transcribeTask = config.taskToId.contains(QStringLiteral("transcribe"))
        ? std::optional<int>(config.taskToId.value(QStringLiteral("transcribe")))
        : m_model.tokenizer().specialToken(QStringLiteral("<|transcribe|>"));
    if (!language) {
        result.error = QStringLiteral("the model has no language \"%1\"").arg(options.language);
        return result;
    }
    if (!transcribeTask) {
        result.error = QStringLiteral("the model has no <|transcribe|> task");
        return result;
    }

    // One window: a dictation longer than 30 s is cut at its end.
    count = std::min(count, std::size_t(LogMel::windowSamples));
    const double loudest = count > 0 ? loudestFrameDbfs(samples16k, count) : -std::numeric_limits<double>::infinity();
    if (loudest < options.energyGateDbfs || loudest - quietFrameDbfs(samples16k, count) < options.speechRiseDb) {
        result.silence = Silence::BelowEnergyGate;
        result.noSpeechProbability = 1.0;
        return result;
    }

    std::vector<int> prompt = dictionaryPrompt(options.promptWords);
    prompt.push_back(config.decoderStartTokenId);
    const std::vector<int> task{*language, *transcribeTask, config.noTimestampsTokenId};
    const int promptLength = int(prompt.size() + task.size());
    const int maxTokens = std::clamp(options.maxTokens, 1, config.maxTargetPositions - promptLength);

    // The shortened window goes first, greedily; what fails the checks there
    // is encoded again over the full window, which is what the model was
    // trained on and where its no-speech judgement holds, before any
    // temperature is tried.
    std::vector<int> windows;
    const int shortFrames = framesFor(count, true);
    if (options.shortenEncoder && shortFrames < m_model.maxFrames())
        windows.push_back(shortFrames);
    windows.push_back(m_model.maxFrames());

    std::optional<Attempt> best;
    double bestRatio = 0.0;
    for (const int frames : windows) {
        const bool full = frames == m_model.maxFrames();
        if (!encodeWindow(samples16k, count, frames, prompt, task, &result))
            return result;
        const int temperatures =
            full && options.temperatureFallback ? int(std::lround(maxTemperature / temperatureStep)) + 1 : 1;
        bool passes = false;
        for (int step = 0; step < temperatures && !passes; ++step) {
            const double temperature = step * temperatureStep;
            Attempt attempt =
                decodeOnce(promptLength, temperature, maxTokens, options.seed + uint64_t(result.attempts));
            attempt.noSpeechProbability = result.noSpeechProbability;
            ++result.attempts;
            const QString text = m_model.tokenizer().decode(attempt.tokens).trimmed();
            const double ratio = compressionRatio(text);
            const double average = attempt.average();
            if (result.noSpeechProbability > noSpeechThreshold && average < logProbabilityThreshold) {
                result.silence = Silence::NoSpeech;
                result.averageLogProbability = average;
                result.temperature = temperature;
                return result;
            }
            // A cut loop is already mended, so only the text that stays is
            // judged. A shortened window's text is kept only when the model
            // is sure of it: it was trained on full windows.
            passes = ratio <= compressionRatioThreshold
                && average >= (full ? logProbabilityThreshold : shortenedLogProbabilityThreshold);
            if (!best || passes || average > best->average()) {
                best = std::move(attempt);
                bestRatio = ratio;
            }
        }
        if (passes)
            break;
    }

    result.tokenIds = best->tokens;
    result.tokens = int(best->tokens.size());
    result.text = m_model.tokenizer().decode(best->tokens).trimmed();
    result.averageLogProbability = best->average();
    result.temperature = best->temperature;
    result.compressionRatio = bestRatio;
    result.frames = best->frames;
    result.noSpeechProbability = best->noSpeechProbability;
    result.repetitionCut = best->repetitionCut;
    return result;
}

} // namespace tolka::whisper
