// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Chooses the decoder's search bound by measurement. For each bound tried,
// decodes every LibriVox recording of Debian's pocketsphinx-testdata (and
// goforward.raw, whose words are known) the way a dictation does: 2048-frame
// blocks (128 ms) arriving at the pace of real time, utterances ended at the
// voice-activity detector's pauses. Each block's decoding time is measured;
// the lag of the live text behind the audio is then the decoder's backlog
// when it finishes a block, as a queue fed in real time sees it:
//   finish(i) = max(finish(i-1), arrival(i)) + decode(i),  lag(i) = finish(i) - arrival(i)
// "Release to final text" releases right after the last word (the end of
// the last loud 10 ms frame, no trailing silence): the backlog left at that
// moment, the partial last block, and the end of the utterance.
// Prints, per bound: lag p50/p90/p99/max, release to final p50/p90/max, the
// word error rate over the set with one decoder for all recordings (its
// cepstral mean adapted, as in a running app) and with a fresh decoder per
// recording (a first dictation), and the CPU time over the audio time.
// Then, with the default bound, the first dictation after a restart: each
// recording decoded by a fresh decoder, cold (the model's initial cepstral
// mean) or started from the mean saved after an earlier session decoded
// one other recording, or all the others.
// Usage: bench_decoder_limits [BOUND ...]   (default 30000 10000 5000 3000 2000)
//        bench_decoder_limits --restart     (the restart figures only)

#include "LibriVox.h"

#include "platform/pocketsphinx/PocketSphinxDecoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <pocketsphinx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace tolka;
using namespace tolka::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int blockFrames = 2048;
constexpr double blockMs = blockFrames / 16.0;

struct Sample {
    QString path;
    QString reference;
    std::vector<qint16> audio;
};

// 16 kHz mono 16-bit: the WAV's data chunk, or a raw file as it is.
std::vector<qint16> readAudio(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("RIFF")) {
        const qsizetype data = bytes.indexOf("data");
        bytes = bytes.mid(data + 8);
    }
    std::vector<qint16> audio(size_t(bytes.size() / 2));
    std::memcpy(audio.data(), bytes.constData(), audio.size() * 2);
    return audio;
}

// The end of the last 10 ms frame louder than a tenth of the loud frames'
// level: where a user who releases right after the last word releases.
size_t speechEnd(const std::vector<qint16> &audio)
{
    constexpr size_t frame = 160;
    std::vector<double> levels;
    for (size_t i = 0; i + frame <= audio.size(); i += frame) {
        double sum = 0;
        for (size_t j = i; j < i + frame; ++j)
            sum += double(audio[j]) * audio[j];
        levels.push_back(std::sqrt(sum / frame));
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted[sorted.size() * 95 / 100];
    for (size_t i = levels.size(); i-- > 0;) {
        if (levels[i] > loud / 10)
            return std::min(audio.size(), (i + 1) * frame);
    }
    return audio.size();
}

double ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())))];
}

struct Run {
    std::vector<double> lags;
    double releaseToFinal = 0;
    QString text;
    double cpuMs = 0;
};

// Decodes samples [0, end) as a dictation would, block by block.
Run decode(ps_decoder_t *decoder, const std::vector<qint16> &audio, size_t end)
{
    Run run;
    ps_start_stream(decoder);
    ps_start_utt(decoder);
    bool inSpeech = false;
    QStringList finals;
    double finish = 0;
    auto endUtterance = [&] {
        ps_end_utt(decoder);
        const char *hyp = ps_get_hyp(decoder, nullptr);
        if (hyp && *hyp)
            finals.append(QString::fromUtf8(hyp));
    };
    for (size_t start = 0, block = 0; start < end; start += blockFrames, ++block) {
        const size_t count = std::min<size_t>(blockFrames, end - start);
        const bool last = start + count >= end;
        const double arrival = last ? double(end) / 16.0 : double(block + 1) * blockMs;
        const auto before = Clock::now();
        ps_process_raw(decoder, audio.data() + start, count, FALSE, FALSE);
        const bool speaking = ps_get_in_speech(decoder);
        if (inSpeech && !speaking) {
            endUtterance();
            ps_start_utt(decoder);
        } else if (speaking) {
            ps_get_hyp(decoder, nullptr);
        }
        inSpeech = speaking;
        if (last)
            endUtterance();
        const double took = ms(Clock::now() - before);
        run.cpuMs += took;
        finish = std::max(finish, arrival) + took;
        if (last)
            run.releaseToFinal = finish - arrival;
        else
            run.lags.push_back(finish - arrival);
    }
    run.text = finals.join(QLatin1Char(' '));
    return run;
}

int errorsIn(const Sample &sample, const QString &text)
{
    return wordErrors(normalizedWords(sample.reference), normalizedWords(text));
}

void firstDictationAfterRestart(const PocketSphinxModelFiles &files, const std::vector<Sample> &samples)
{
    QTemporaryDir state;
    int words = 0, cold = 0, afterOne = 0, afterAll = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample &sample = samples[i];
        words += int(normalizedWords(sample.reference).size());
        {
            PocketSphinxDecoder fresh(files, DecoderOptions{});
            cold += errorsIn(sample, decode(fresh.get(), sample.audio, sample.audio.size()).text);
        }
        // An earlier session of the app, saving after each dictation, then
        // a restart.
        auto restarted = [&](const QString &name, const std::vector<size_t> &earlier) {
            DecoderOptions options;
            options.adaptationDirectory = state.filePath(name);
            {
                PocketSphinxDecoder session(files, options);
                for (size_t j : earlier) {
                    decode(session.get(), samples[j].audio, samples[j].audio.size());
                    session.saveAdaptation();
                }
            }
            PocketSphinxDecoder::waitForSavedAdaptation();
            PocketSphinxDecoder decoder(files, options);
            if (!decoder.startedFromSavedAdaptation())
                qFatal("the saved cepstral mean was not read");
            return errorsIn(sample, decode(decoder.get(), sample.audio, sample.audio.size()).text);
        };
        afterOne += restarted(QStringLiteral("one-%1").arg(i), {(i + samples.size() - 1) % samples.size()});
        std::vector<size_t> others;
        for (size_t j = 0; j < samples.size(); ++j) {
            if (j != i)
                others.push_back(j);
        }
        afterAll += restarted(QStringLiteral("all-%1").arg(i), others);
    }
    std::printf("\nFirst dictation after a restart (maxhmmpf %d), WER over %zu recordings, %d words:\n",
                DecoderOptions::defaultMaxHmmsPerFrame, samples.size(), words);
    std::printf("  cold, the model's initial cepstral mean        %5.1f%%\n", 100.0 * cold / words);
    std::printf("  from the mean saved after one other recording  %5.1f%%\n", 100.0 * afterOne / words);
    std::printf("  from the mean saved after all the others       %5.1f%%\n", 100.0 * afterAll / words);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    std::vector<int> bounds;
    const bool restartOnly = argc == 2 && qstrcmp(argv[1], "--restart") == 0;
    for (int i = 1; i < argc && !restartOnly; ++i)
        bounds.push_back(std::atoi(argv[i]));
    if (bounds.empty() && !restartOnly)
        bounds = {30000, 10000, 5000, 3000, 2000};

    std::vector<Sample> samples;
    for (const Recording &recording : libriVoxRecordings())
        samples.push_back({recording.path, recording.reference, readAudio(recording.path)});
    const QString goForward = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");
    if (QFile::exists(goForward))
        samples.push_back({goForward, QStringLiteral("go forward ten meters"), readAudio(goForward)});
    if (samples.empty()) {
        std::puts("no recordings: install pocketsphinx-testdata");
        return 1;
    }
    double audioMs = 0;
    for (const Sample &sample : samples)
        audioMs += double(sample.audio.size()) / 16.0;
    std::printf("%zu recordings, %.1f s of audio, %d-frame blocks in real time; 3 rounds each\n", samples.size(),
                audioMs / 1000, blockFrames);
    if (!restartOnly)
        std::printf("%-9s %8s %8s %8s %8s   %8s %8s %8s   %6s %6s %6s\n", "maxhmmpf", "lag p50", "p90", "p99", "max",
                    "rel p50", "p90", "max", "WER", "cold", "CPU");

    const auto files = PocketSphinxModelFiles::find(englishModelDirectory);
    if (!files)
        qFatal("no English model");
    for (int bound : bounds) {
        DecoderOptions options;
        options.maxHmmsPerFrame = bound;
        PocketSphinxDecoder decoder(*files, options);
        std::vector<double> lags, releases;
        int errors = 0, words = 0;
        double cpu = 0;
        for (int round = 0; round < 3; ++round) {
            for (const Sample &sample : samples) {
                Run whole = decode(decoder.get(), sample.audio, sample.audio.size());
                lags.insert(lags.end(), whole.lags.begin(), whole.lags.end());
                cpu += whole.cpuMs;
                if (round == 0) {
                    const QStringList reference = normalizedWords(sample.reference);
                    errors += wordErrors(reference, normalizedWords(whole.text));
                    words += int(reference.size());
                }
                releases.push_back(decode(decoder.get(), sample.audio, speechEnd(sample.audio)).releaseToFinal);
            }
        }
        int coldErrors = 0;
        for (const Sample &sample : samples) {
            PocketSphinxDecoder fresh(*files, options);
            coldErrors += wordErrors(normalizedWords(sample.reference),
                                     normalizedWords(decode(fresh.get(), sample.audio, sample.audio.size()).text));
        }
        std::printf("%-9d %8.1f %8.1f %8.1f %8.1f   %8.1f %8.1f %8.1f   %5.1f%% %5.1f%% %5.2f\n", bound,
                    percentile(lags, 50), percentile(lags, 90), percentile(lags, 99), percentile(lags, 100),
                    percentile(releases, 50), percentile(releases, 90), percentile(releases, 100),
                    100.0 * errors / words, 100.0 * coldErrors / words, cpu / (3 * audioMs));
    }
    firstDictationAfterRestart(*files, samples);
    return 0;
}
