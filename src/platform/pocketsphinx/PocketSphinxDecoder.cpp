#include "platform/pocketsphinx/PocketSphinxDecoder.h"

#include <QDir>
#include <QFileInfo>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <mutex>

namespace tolka {

namespace {

std::optional<QString> firstFile(const QDir &directory, const QStringList &patterns)
{
    const QStringList names = directory.entryList(patterns, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : names) {
        if (!name.contains(QLatin1String("-phone.")))
            return directory.filePath(name);
    }
    return std::nullopt;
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
    const auto languageModel = firstFile(directory, {QStringLiteral("*.lm.bin"), QStringLiteral("*.lm"),
                                                     QStringLiteral("*.lm.dmp"), QStringLiteral("*.lm.DMP")});
    const auto dictionary = firstFile(directory, {QStringLiteral("*.dict"), QStringLiteral("*.dic")});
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
        static std::once_flag quiet;
        std::call_once(quiet, [] { err_set_logfp(nullptr); });
    }

    const QByteArray hmm = QFile::encodeName(files.acousticModel);
    const QByteArray lm = QFile::encodeName(files.languageModel);
    const QByteArray dict = QFile::encodeName(files.dictionary);
    const char *secondPasses = options.secondPasses ? "yes" : "no";
    const QByteArray maxHmms = QByteArray::number(options.maxHmmsPerFrame);
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                           dict.constData(), "-fwdflat", secondPasses, "-bestpath", secondPasses, "-maxhmmpf",
                           maxHmms.constData(), nullptr);
    if (!m_config)
        throw SpeechModelError(QStringLiteral("Couldn't configure the speech recognizer for the model in ")
                               + files.acousticModel);
    m_decoder = ps_init(m_config);
    if (!m_decoder) {
        cmd_ln_free_r(m_config);
        throw SpeechModelError(QStringLiteral("Couldn't load the speech model in ") + files.acousticModel);
    }
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    ps_free(m_decoder);
    cmd_ln_free_r(m_config);
}

} // namespace tolka
