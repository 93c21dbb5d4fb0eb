// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pocketsphinx/PocketSphinxDecoder.h"

#include "platform/pocketsphinx/CepstralMean.h"
#include "platform/pocketsphinx/LimitedDictionary.h"

#include "platform/pocketsphinx/PocketSphinxLog.h"
#include "platform/xdg/XdgPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <mutex>
#include <type_traits>

namespace tolka {

namespace {

// Finds the files of a model in a directory and runs a PocketSphinx decoder on them. The
// constructor swaps in the limited dictionary when it can, loads the model, and then starts from
// the cepstral mean saved by an earlier decoder, if there is one. cepstralMean reads the current
// mean back, and saveAdaptation queues it on a single writer thread shared by all decoders. Saving
// happens only when asked for, and waitForSavedAdaptation is the way to be sure that queued saves
// have reached the disk.
std::optional<QString> firstFile(const QDir &directory, const QStringList &patterns)
{
    const QStringList names = directory.entryList(patterns, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : names) {
        if (!name.contains(QLatin1String("-phone.")))
            return directory.filePath(name);
    }
    return std::nullopt;
}

// The saved floats are handed to the library as an array of mfcc_t, which a library built with
// another type would misread.
static_assert(std::is_same_v<mfcc_t, float>, "the cepstral mean is kept as floats");

// One thread, so the saves of one file land in the order they were made.
// Never destroyed: a save cut short at exit leaves the previous file, since
// each is written to a temporary file and renamed.
QThreadPool &adaptationWriter()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

// The result belongs to the decoder and is valid only until ps_free.
cmn_t *cepstralMeanOf(ps_decoder_t *decoder)
{
    feat_t *features = ps_get_feat(decoder);
    return features ? features->cmn_struct : nullptr;
}

bool isAcousticModel(const QDir &directory)
{
    return QFileInfo(directory.filePath(QStringLiteral("mdef"))).isFile();
}

} // namespace

std::optional<PocketSphinxModelFiles> PocketSphinxModelFiles::find(const QString &path)
{
    const QDir directory(path);
    if (!directory.exists())
        return std::nullopt;
    PocketSphinxModelFiles files;
    // The directory may itself be the acoustic model. Otherwise the first subdirectory by name
    // that holds an mdef file is taken, so the choice doesn't vary between runs.
    if (isAcousticModel(directory)) {
        files.acousticModel = directory.absolutePath();
    } else {
        for (const QString &name : directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (isAcousticModel(QDir(directory.filePath(name)))) {
                files.acousticModel = directory.absoluteFilePath(name);
                break;
            }
        }
    }
    const auto languageModel = firstFile(directory,
                                         {QStringLiteral("*.lm.bin"), QStringLiteral("*.lm"),
                                          QStringLiteral("*.lm.dmp"), QStringLiteral("*.lm.DMP")});
    const auto dictionary = firstFile(directory, {QStringLiteral("*.dict"), QStringLiteral("*.dic")});
    // All three parts are needed; a directory that lacks one counts as no model.
    if (files.acousticModel.isEmpty() || !languageModel || !dictionary)
        return std::nullopt;
    files.languageModel = *languageModel;
    files.dictionary = *dictionary;
    return files;
}

PocketSphinxDecoder::PocketSphinxDecoder(const PocketSphinxModelFiles &files, DecoderOptions options)
{
    // The library logs every setting and search statistic to stderr unless
    // told not to; the log is global.
    if (!options.libraryLog) {
        // Once is enough for the whole process, and nothing here turns the log on again for a
        // later decoder.
        static std::once_flag quiet;
        std::call_once(quiet, [] { err_set_logfp(nullptr); });
    }

    // The encoded paths stay in named variables because cmd_ln_init takes plain pointers, which
    // must still be valid when it is called.
    const QByteArray hmm = QFile::encodeName(files.acousticModel);
    const QByteArray lm = QFile::encodeName(files.languageModel);
    // The whole dictionary is the fallback: failing to make the limited one costs memory and a
    // warning, not the decoder.
    m_dictionary = files.dictionary;
    if (options.limitDictionary) {
        QString error;
        const QString cache = QDir(xdgCacheHome()).filePath(QStringLiteral("tolka/dictionaries"));
        if (const auto limited =
                limitedDictionaryFile(files.dictionary, files.languageModel, options.userWords, cache, &error))
            m_dictionary = *limited;
        else
            qCWarning(pocketSphinxLog, "loading the whole dictionary %s: %s", qUtf8Printable(files.dictionary),
                      qUtf8Printable(error));
    }
    const QByteArray dict = QFile::encodeName(m_dictionary);
    const char *secondPasses = options.secondPasses ? "yes" : "no";
    const QByteArray maxHmms = QByteArray::number(options.maxHmmsPerFrame);
    // The options are pairs of name and text, numbers included, and the closing nullptr ends the
    // list. TRUE makes a name the library doesn't know an error.
    m_config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(),
                    "-fwdflat", secondPasses, "-bestpath", secondPasses, "-maxhmmpf", maxHmms.constData(), nullptr);
    if (!m_config)
        throw SpeechModelError(QStringLiteral("Couldn't configure the speech recognizer for the model in ")
                               + files.acousticModel);
    m_decoder = ps_init(m_config);
    if (!m_decoder) {
        // The destructor doesn't run when the constructor throws, so the configuration has to be
        // freed here.
        cmd_ln_free_r(m_config);
        throw SpeechModelError(QStringLiteral("Couldn't load the speech model in ") + files.acousticModel);
    }
    if (!options.adaptationDirectory.isEmpty()) {
        m_adaptationFile = cepstralMeanFile(options.adaptationDirectory, files.acousticModel);
        cmn_t *cmn = cepstralMeanOf(m_decoder);
        if (cmn) {
            QString problem;
            // With no mean and no problem reported there is no warning, and the decoder starts
            // from the model's own mean.
            if (const auto saved = readCepstralMean(m_adaptationFile, cmn->veclen, &problem)) {
                cmn_live_set(cmn, saved->data());
                m_startedFromSavedMean = true;
            } else if (!problem.isEmpty()) {
                qCWarning(pocketSphinxLog, "not using the saved speech adaptation %s: %s; starting from the model's",
                          qUtf8Printable(m_adaptationFile), qUtf8Printable(problem));
            }
        }
    }
}

std::vector<float> PocketSphinxDecoder::cepstralMean() const
{
    cmn_t *cmn = cepstralMeanOf(m_decoder);
    if (!cmn)
        return {};
    std::vector<float> mean(size_t(cmn->veclen));
    cmn_live_get(cmn, mean.data());
    // The library brings the mean in use up to date only when its window of
    // frames shifts (after 8 s of speech, then every 3 s), not at the end
    // of an utterance; the frames summed since give the mean its next
    // update will take.
    if (cmn->nframe > 0) {
        // The average replaces what was read above: a sum of 120 over 40 frames gives 3. With no
        // frames summed there is nothing to divide, and the mean in use stands.
        for (size_t i = 0; i < mean.size(); ++i)
            mean[i] = cmn->sum[i] / float(cmn->nframe);
    }
    return mean;
}

void PocketSphinxDecoder::saveAdaptation()
{
    if (m_adaptationFile.isEmpty())
        return;
    std::vector<float> mean = cepstralMean();
    if (mean.empty())
        return;
    // The job holds its own copies of the path and the mean, so the decoder may go on or be
    // destroyed before the file is written.
    adaptationWriter().start([path = m_adaptationFile, mean = std::move(mean)] {
        QString error;
        if (!writeCepstralMean(path, mean, &error))
            qCWarning(pocketSphinxLog, "couldn't save the speech adaptation to %s: %s", qUtf8Printable(path),
                      qUtf8Printable(error));
    });
}

void PocketSphinxDecoder::waitForSavedAdaptation()
{
    // The pool is shared, so this waits for the saves of every decoder, not of one.
    adaptationWriter().waitForDone();
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    // Nothing is saved here; a mean worth keeping needs saveAdaptation before the decoder goes.
    ps_free(m_decoder);
    cmd_ln_free_r(m_config);
}

} // namespace tolka
