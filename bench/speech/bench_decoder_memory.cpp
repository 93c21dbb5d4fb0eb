// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Resident memory of a loaded decoder with the model's whole dictionary and
// with the dictionary limited to the language model's words (the default).
// Each figure comes from a child process of its own, so what one load
// leaves in the allocator does not count in the other: VmRSS before the
// load, after it, and after decoding every LibriVox recording and
// goforward.raw; also the peak (VmHWM). The children's transcripts must be
// the same with both dictionaries.
//
// Then, for what a smaller vocabulary would save, the same with the
// dictionary cut further to the language model's N likeliest words (by
// their unigram probability), with the share of the model's word
// probability left out, which is about the share of running words such a
// vocabulary could no longer recognise, and whether the transcripts change.
//
//   bench_decoder_memory [ROUNDS]        (default 3 per dictionary)
//   bench_decoder_memory --child whole|limited|DICTIONARY-FILE

#include "LibriVox.h"

#include "platform/pocketsphinx/LimitedDictionary.h"
#include "platform/pocketsphinx/PocketSphinxDecoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tolka;
using namespace tolka::test;

namespace {

// A field of /proc/self/status in KiB.
double statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   51200 kB" loses its label, then the padding, and the first word
        // left gives 51200. The caller passes the colon as part of the field, or the number would
        // not come first.
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

std::vector<qint16> readAudio(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // In a WAV file the samples start after the "data" tag and the four-byte length behind it,
    // hence the 8. Headerless files such as goforward.raw pass through unchanged.
    if (bytes.startsWith("RIFF"))
        bytes = bytes.mid(bytes.indexOf("data") + 8);
    std::vector<qint16> audio(size_t(bytes.size() / 2));
    std::memcpy(audio.data(), bytes.constData(), audio.size() * 2);
    return audio;
}

QStringList recordings()
{
    QStringList paths;
    for (const Recording &recording : libriVoxRecordings())
        paths.append(recording.path);
    const QString goForward = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");
    if (QFile::exists(goForward))
        paths.append(goForward);
    return paths;
}

int child(const QString &mode)
{
    const auto files = PocketSphinxModelFiles::find(englishModelDirectory);
    if (!files)
        return 1;
    std::vector<std::vector<qint16>> audio;
    for (const QString &path : recordings())
        audio.push_back(readAudio(path));
    const double before = statusKiB("VmRSS:");
    DecoderOptions options;
    options.limitDictionary = mode == QLatin1String("limited");
    PocketSphinxModelFiles chosen = *files;
    if (mode != QLatin1String("limited") && mode != QLatin1String("whole"))
        chosen.dictionary = mode;
    QElapsedTimer timer;
    timer.start();
    PocketSphinxDecoder decoder(chosen, options);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    const double loaded = statusKiB("VmRSS:");
    QByteArray transcripts;
    ps_decoder_t *ps = decoder.get();
    for (const auto &samples : audio) {
        // As a dictation decodes: utterances end at the detector's pauses.
        ps_start_stream(ps);
        ps_start_utt(ps);
        bool inSpeech = false;
        for (size_t start = 0; start < samples.size(); start += 2048) {
            ps_process_raw(ps, samples.data() + start, std::min<size_t>(2048, samples.size() - start), FALSE, FALSE);
            const bool speaking = ps_get_in_speech(ps);
            if (inSpeech && !speaking) {
                ps_end_utt(ps);
                if (const char *hyp = ps_get_hyp(ps, nullptr))
                    transcripts += QByteArray(hyp) + ' ';
                ps_start_utt(ps);
            }
            inSpeech = speaking;
        }
        ps_end_utt(ps);
        if (const char *hyp = ps_get_hyp(ps, nullptr))
            transcripts += QByteArray(hyp);
        transcripts += '\n';
    }
    std::printf("%.0f %.0f %.0f %.0f %.1f %s\n", before, loaded, statusKiB("VmRSS:"), statusKiB("VmHWM:"), loadMs,
                QCryptographicHash::hash(transcripts, QCryptographicHash::Sha1).toHex().constData());
    if (qEnvironmentVariableIsSet("BENCH_PRINT_TRANSCRIPTS"))
        std::fputs(transcripts.constData(), stderr);
    return 0;
}

// One entry per child that succeeded. load and decoded are growth over the child's own baseline
// and peak is the absolute figure, all in MiB; transcripts holds hashes, so equal texts collapse
// into one.
struct Figures {
    std::vector<double> load, decoded, peak, loadMs;
    QSet<QByteArray> transcripts;
};

bool runChild(const QString &mode, Figures &figures)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return false;
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 6)
        return false;
    const double before = fields[0].toDouble();
    // Nothing is stored before both checks have passed, so a failed child leaves figures as it
    // was. With 40960 KiB before and 143360 after, load gets 100 MiB.
    figures.load.push_back((fields[1].toDouble() - before) / 1024);
    figures.decoded.push_back((fields[2].toDouble() - before) / 1024);
    figures.peak.push_back(fields[3].toDouble() / 1024);
    figures.loadMs.push_back(fields[4].toDouble());
    figures.transcripts.insert(fields[5]);
    return true;
}

// The language model's words, likeliest first, with their unigram
// probabilities.
std::vector<std::pair<double, QByteArray>> wordsByLikelihood(const QString &languageModel)
{
    std::vector<std::pair<double, QByteArray>> words;
    err_set_logfp(nullptr);
    logmath_t *logMath = logmath_init(1.0001, 0, 0);
    ngram_model_t *model = ngram_model_read(nullptr, QFile::encodeName(languageModel).constData(), NGRAM_AUTO, logMath);
    if (model) {
        const int count = int(ngram_model_get_counts(model)[0]);
        for (int id = 0; id < count; ++id) {
            const char *word = ngram_word(model, id);
            const char *history[1] = {word};
            words.emplace_back(logmath_exp(logMath, ngram_prob(model, history, 1)), QByteArray(word));
        }
        ngram_model_free(model);
    }
    logmath_free(logMath);
    std::sort(words.begin(), words.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    return words;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values. The list must not be empty.
    return values[values.size() / 2];
}

void report(const char *name, const Figures &figures)
{
    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front(), v.back());
    };
    const auto load = range(figures.load);
    std::printf("%-26s loaded +%6.1f MiB (%.1f..%.1f)  after decoding +%6.1f MiB  peak %6.1f MiB  load %6.0f ms\n",
                name, median(figures.load), load.first, load.second, median(figures.decoded), median(figures.peak),
                median(figures.loadMs));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--child"))
        return child(arguments[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (recordings().isEmpty()) {
        std::puts("no recordings: install pocketsphinx-testdata");
        return 1;
    }
    // The first limited load also reads the language model's words and
    // writes the cached dictionary; later ones only read the cache.
    Figures first, whole, limited;
    if (!runChild(QStringLiteral("limited"), first)) {
        std::puts("the child failed");
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        if (!runChild(QStringLiteral("whole"), whole) || !runChild(QStringLiteral("limited"), limited)) {
            std::puts("the child failed");
            return 1;
        }
    }
    std::printf("Decoder memory (VmRSS over the process before loading), Debian's en-us model, %d rounds\n", rounds);
    report("whole dictionary", whole);
    report("limited, cached", limited);
    report("limited, cache made", first);
    std::printf("saved by the limited dictionary: %.1f MiB loaded, %.1f MiB after decoding\n",
                median(whole.load) - median(limited.load), median(whole.decoded) - median(limited.decoded));
    const QSet<QByteArray> all = whole.transcripts + limited.transcripts + first.transcripts;
    std::printf("transcripts: %s\n", all.size() == 1 ? "identical" : "DIFFERENT");

    const auto files = PocketSphinxModelFiles::find(englishModelDirectory);
    const auto words = files ? wordsByLikelihood(files->languageModel) : decltype(wordsByLikelihood({})){};
    QFile dictionaryFile(files ? files->dictionary : QString());
    QTemporaryDir scratch;
    if (words.empty() || !dictionaryFile.open(QIODevice::ReadOnly) || !scratch.isValid()) {
        std::puts("the language model's words could not be read");
        return 1;
    }
    const QByteArray dictionary = dictionaryFile.readAll();
    double mass = 0;
    for (const auto &word : words)
        mass += word.first;
    std::printf("\nA smaller vocabulary: the language model's N likeliest words of its %zu, one round each\n",
                words.size());
    for (const size_t kept : {size_t(60000), size_t(50000), size_t(40000)}) {
        QSet<QByteArray> vocabulary;
        double keptMass = 0;
        for (size_t i = 0; i < std::min(kept, words.size()); ++i) {
            vocabulary.insert(words[i].second);
            keptMass += words[i].first;
        }
        const QString path = scratch.filePath(QStringLiteral("top-%1.dict").arg(kept));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(limitDictionary(dictionary, vocabulary, {})) < 0) {
            std::puts("cannot write the smaller dictionary");
            return 1;
        }
        out.close();
        Figures figures;
        if (!runChild(path, figures)) {
            std::puts("the child failed");
            return 1;
        }
        const QByteArray name = QByteArray::number(qulonglong(kept)) + " words";
        report(name.constData(), figures);
        std::printf(
            "%-26s saves %.1f MiB after decoding; leaves out %.3f %% of the words' probability; "
            "transcripts %s\n",
            "", median(limited.decoded) - median(figures.decoded), 100.0 * (mass - keptMass) / mass,
            figures.transcripts == limited.transcripts ? "the same" : "changed");
    }
    return all.size() == 1 ? 0 : 2;
}
