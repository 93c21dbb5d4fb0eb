// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The whisper engine's speed, per model and thread count, on Debian's
// LibriVox recordings (pocketsphinx-testdata). Prints a table of medians
// (and min..max) of:
//   - load: WhisperModel::load() of the folder, page cache warm;
//   - encoder over the full 30 s window, over exactly 5 s, and over the
//     frames transcribe() uses for a 5 s utterance (1 s more);
//   - one decoder step (one token after the prompt);
//   - release to final text for a 5 s utterance: transcribe() on the 5.3 s
//     recording, features, encoder and decoding, shortened and full, warm,
//     and the first one after load, with and without warmUp();
// and the word error rate over the five recordings, shortened and full.
// Usage: bench_whisper [--quick] [--verbose] [MODEL_FOLDER...]
// Without folders it reads whisper-tiny and whisper-base from the build
// dir's bench-models/ (bench/run.sh downloads them there).

#include "platform/whisper/WhisperDecoder.h"
#include "platform/whisper/WhisperModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tolka::whisper;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the recordings with their reference texts once, then takes each model folder in turn,
// timing work through measure() and printing each Figure with row(). Per folder it times loading,
// then first utterances on freshly loaded models, then uses one decoder over the model kept from
// the load timing. That model and decoder are shared by the 2- and 4-thread rounds and the word
// error pass, so the thread count set last stays in force for the error rates. Missing recordings
// or a model that does not load end the program with status 1.
const QString librivox = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
const QString fiveSeconds = QStringLiteral("sense_and_sensibility_01_austen_64kb-0890");

// samples stays empty when the WAV file could not be read; the entry is listed all the same.
struct Recording {
    QString id;
    QString reference;
    std::vector<float> samples;
};

// Walks the RIFF chunks until it meets "data" and turns that chunk into floats. The format chunk
// is skipped like any other, so the file must hold 16-bit PCM in the rate and channel layout the
// decoder expects. An unreadable file, or one without a data chunk, gives an empty vector.
std::vector<float> readWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The chunks start after the 12-byte RIFF header: tag, size and form type, 4 bytes each.
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") {
            // mid() stops at the end of the file, so a data size larger than what is there gives
            // fewer samples, not a read past the end.
            const QByteArray pcm = bytes.mid(at + 8, size);
            std::vector<float> samples(std::size_t(pcm.size() / 2));
            // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0. An odd last byte
            // was already dropped by the halving above.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) / 32768.0f;
            return samples;
        }
        // RIFF pads odd chunks to an even length without counting the pad byte in the size: a
        // 5-byte chunk moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Keeps the order of the transcription file and skips lines that do not match the pattern. If the
// file cannot be opened the list is empty, which main() reports as missing recordings.
std::vector<Recording> recordings()
{
    std::vector<Recording> out;
    QFile file(librivox + QStringLiteral("/transcription"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // For "<s> he was </s> (abc-0890)" the first capture is the text "he was" and the second the
    // id "abc-0890", which is also the WAV file's base name.
    static const QRegularExpression line(QStringLiteral("^<s> (.*) </s> \\((.*)\\)$"));
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw).trimmed());
        if (match.hasMatch())
            out.push_back({match.captured(2), match.captured(1),
                           readWav(librivox + QLatin1Char('/') + match.captured(2) + QStringLiteral(".wav"))});
    }
    return out;
}

// Reference and result both pass through here, so case and punctuation cost no errors. Apostrophes
// stay, so "don't" is one word, while "well-known" becomes two and digits disappear.
QStringList words(const QString &text)
{
    QString lower = text.toLower();
    lower.replace(QRegularExpression(QStringLiteral("[^a-z' ]+")), QStringLiteral(" "));
    return lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word-level edit distance, where a substitution, a missing word and an extra word cost 1 each: "a
// b c" against "a c" gives 1. Two rows are enough because each row depends only on the one before
// it.
int wordErrors(const QStringList &ref, const QStringList &hyp)
{
    std::vector<int> previous(std::size_t(hyp.size()) + 1), current(previous.size());
    // Against an empty reference, the first j words of the result are j extra words.
    for (std::size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        current[0] = int(i);
        // The candidates are, in order: the diagonal, free when the words match; a reference word
        // the result lacks; and a word the reference lacks.
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            current[std::size_t(j)] = std::min({previous[std::size_t(j - 1)] + (ref[i - 1] == hyp[j - 1] ? 0 : 1),
                                                previous[std::size_t(j)] + 1, current[std::size_t(j - 1)] + 1});
        // After the swap the finished row is in previous, which is why the result is read from
        // there. With an empty reference the loop never runs and the first row already holds the
        // answer.
        std::swap(previous, current);
    }
    return previous[std::size_t(hyp.size())];
}

struct Figure {
    double median = 0, low = 0, high = 0;
};

// Needs at least one repeat, since the median and the ends are read from the sorted times without
// a check for none.
Figure measure(int repeats, const std::function<void()> &run)
{
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    // 7 runs give the fourth time, ms[3]; 28 runs give the mean of ms[13] and ms[14].
    return {n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms.front(), ms.back()};
}

// The column widths match the header line main() prints, so change both together. Units are two
// characters wide, hence "% " for the error rate.
void row(const char *model, int threads, const char *what, const Figure &f, const char *unit = "ms")
{
    std::printf("%-14s %7d  %-40s %9.1f %s  (%.1f..%.1f)\n", model, threads, what, f.median, unit, f.low, f.high);
}

// Which of oneDNN's implementations the model's products run on: a "ref"
// one would be a slow path (a layout the optimised kernels do not take).
void printImplementations(WhisperModel &model)
{
    const int d = model.dModel(), heads = model.config().encoderAttentionHeads, headDim = d / heads;
    const int64_t positions = model.config().maxSourcePositions;
    Kernels &kernels = model.kernels();
    MatmulShape linear;
    linear.m = positions;
    linear.k = d;
    linear.n = d;
    // The triples are steps between batches, rows and columns. Here rows lie d apart and columns
    // are adjacent; the weights below have the two swapped, so they are read transposed.
    linear.a = {positions * d, d, 1};
    linear.b = {int64_t(d) * d, 1, d};
    linear.c = {positions * d, d, 1};
    linear.bias = true;
    MatmulShape step = linear;
    step.m = 1;
    step.a = {d, d, 1};
    step.c = {d, d, 1};
    // The heads lie side by side within each row of d values: the next head starts headDim further
    // on, the next position d further on. The second operand is read transposed, giving one
    // positions-by-positions table per head.
    MatmulShape scores;
    scores.batch = heads;
    scores.m = scores.n = positions;
    scores.k = headDim;
    scores.a = {headDim, d, 1};
    scores.b = {headDim, 1, d};
    scores.c = {positions * positions, positions, 1};
    scores.scale = 0.125f;
    // Takes the table laid out by scores.c as its first operand and writes back into the
    // side-by-side head layout.
    MatmulShape context;
    context.batch = heads;
    context.m = context.k = positions;
    context.n = headDim;
    context.a = {positions * positions, positions, 1};
    context.b = {headDim, d, 1};
    context.c = {headDim, d, 1};
    std::printf("    oneDNN: linear %s, decoding step %s, attention scores %s, attention context %s\n",
                kernels.implementation(linear), kernels.implementation(step), kernels.implementation(scores),
                kernels.implementation(context));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // removeAll() returns how many it removed, so the flags may stand anywhere and whatever
    // remains is taken as a model folder.
    const bool quick = args.removeAll(QStringLiteral("--quick")) > 0;
    const bool verbose = args.removeAll(QStringLiteral("--verbose")) > 0;
    if (args.isEmpty()) {
        const QString models = QStringLiteral(TOLKA_BENCH_MODELS_DIR);
        args = {models + QStringLiteral("/openai/whisper-tiny"), models + QStringLiteral("/openai/whisper-base")};
    }
    const std::vector<Recording> all = recordings();
    const auto five = std::find_if(all.begin(), all.end(), [](const Recording &r) { return r.id == fiveSeconds; });
    if (five == all.end() || five->samples.empty()) {
        std::fprintf(stderr, "the LibriVox recordings are missing (pocketsphinx-testdata)\n");
        return 1;
    }
    const int repeats = quick ? 3 : 7;

    std::printf("%-14s %7s  %-40s %9s\n", "model", "threads", "figure", "median");
    for (const QString &folder : args) {
        const QByteArray name = QDir(folder).dirName().toUtf8();
        QString error;
        std::unique_ptr<WhisperModel> model;
        // The model from the last run is kept for the later figures.
        const Figure load = measure(quick ? 1 : 3, [&] { model = WhisperModel::load(folder, &error); });
        if (!model) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(folder), qPrintable(error));
            return 1;
        }
        row(name.constData(), model->kernels().threads(), "load", load);
        if (verbose)
            printImplementations(*model);

        // The first dictation after load, each time from a freshly loaded
        // model (its weights already in the page cache): as it comes, and
        // after warmUp().
        for (bool warm : {false, true}) {
            std::vector<double> first, warming;
            // A model serves for one sample only: after one transcribe() the next call on it would
            // no longer be a first one.
            for (int i = 0; i < (quick ? 2 : 4); ++i) {
                std::unique_ptr<WhisperModel> fresh = WhisperModel::load(folder, &error);
                WhisperDecoder cold(*fresh);
                if (warm)
                    warming.push_back(measure(1, [&] { cold.warmUp(); }).median);
                first.push_back(measure(1, [&] {
                                    cold.transcribe(five->samples.data(), five->samples.size(), DecodeOptions{});
                                }).median);
            }
            std::sort(first.begin(), first.end());
            const char *what = warm ? "first release to final after warmUp()" : "first release to final after load";
            // The sample count is even, so this index picks the upper middle value: the third of
            // 4, or the slower of 2 with --quick.
            row(name.constData(), model->kernels().threads(), what,
                {first[first.size() / 2], first.front(), first.back()});
            if (warm) {
                std::sort(warming.begin(), warming.end());
                row(name.constData(), model->kernels().threads(), "warmUp()",
                    {warming[warming.size() / 2], warming.front(), warming.back()});
            }
        }
        WhisperDecoder decoder(*model);
        for (int threads : {2, 4}) {
            model->kernels().setThreads(threads);
            const int used = model->kernels().threads();
            std::vector<float> features(std::size_t(model->config().numMelBins) * LogMel::maxFrames, 0.1f);
            const int fullFrames = decoder.framesFor(five->samples.size(), false);
            const int shortFrames = decoder.framesFor(5 * LogMel::sampleRate, true);
            model->encode(features, fullFrames); // primitives made once, outside the figures
            row(name.constData(), used, "encoder, full 30 s window",
                measure(repeats, [&] { model->encode(features, fullFrames); }));
            // At Whisper's 16 kHz and hop of 160 samples this is 80000 / 160 = 500, the number
            // written out in the label below.
            const int fiveSecondFrames = 5 * LogMel::sampleRate / LogMel::hopLength;
            model->encode(features, fiveSecondFrames);
            row(name.constData(), used, "encoder, 5 s window (500 frames)",
                measure(repeats, [&] { model->encode(features, fiveSecondFrames); }));
            model->encode(features, shortFrames);
            const QByteArray shortened =
                QStringLiteral("encoder, shortened for 5 s (%1 frames)").arg(shortFrames).toUtf8();
            row(name.constData(), used, shortened.constData(),
                measure(repeats, [&] { model->encode(features, shortFrames); }));

            const std::vector<int> prompt{50258, 50259, 50359, 50363, 634};
            model->decode(prompt, 0);
            int position = int(prompt.size());
            // Covers positions 5 to 34. The timed steps below all repeat position 5, so each
            // sample does the same work.
            for (int i = 0; i < 30; ++i) // every cache length made once
                model->decoderStep(220, position + i);
            row(name.constData(), used, "decoder step (after a 5-token prompt)",
                measure(repeats * 4, [&] { model->decoderStep(220, position); }));

            for (bool shorten : {true, false}) {
                DecodeOptions options;
                options.shortenEncoder = shorten;
                Transcript transcript;
                // An untimed run first, so that the figures below are warm ones.
                decoder.transcribe(five->samples.data(), five->samples.size(), options);
                const QByteArray what = QStringLiteral("release to final, 5.3 s utterance, %1")
                                            .arg(shorten ? QStringLiteral("shortened") : QStringLiteral("full"))
                                            .toUtf8();
                row(name.constData(), used, what.constData(), measure(repeats, [&] {
                        transcript = decoder.transcribe(five->samples.data(), five->samples.size(), options);
                    }));
                if (verbose)
                    std::printf("    %s\n", qPrintable(transcript.text));
            }
        }
        for (bool shorten : {true, false}) {
            int errors = 0, total = 0;
            for (const Recording &r : all) {
                DecodeOptions options;
                options.shortenEncoder = shorten;
                const Transcript t = decoder.transcribe(r.samples.data(), r.samples.size(), options);
                // Errors and words are pooled, so longer recordings weigh more: 2 errors in 20
                // words and none in 30 give 4 %, not the 5 % mean of the two rates.
                errors += wordErrors(words(r.reference), words(t.text));
                total += int(words(r.reference).size());
                if (verbose)
                    std::printf("    %s: [%d attempts, mean log-probability %.2f%s] %s\n", qPrintable(r.id.right(4)),
                                t.attempts, t.averageLogProbability, t.repetitionCut ? ", repetition cut" : "",
                                qPrintable(t.text));
            }
            const QByteArray what = QStringLiteral("word error rate, %1 recordings, %2")
                                        .arg(all.size())
                                        .arg(shorten ? QStringLiteral("shortened") : QStringLiteral("full"))
                                        .toUtf8();
            // The floor of 1 avoids dividing by zero when there are no reference words. Extra
            // words count as errors, so the rate can exceed 100 %.
            const double wer = 100.0 * errors / std::max(1, total);
            row(name.constData(), model->kernels().threads(), what.constData(), {wer, wer, wer}, "% ");
        }
    }
    return 0;
}
