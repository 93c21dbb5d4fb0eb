// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pocketsphinx/LimitedDictionary.h"

#include "core/ConfigFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <malloc.h>

namespace tolka {

namespace {

// "word(2)" is the second pronunciation of "word".
QByteArray baseWord(const QByteArray &entry)
{
    // "hello(2)" ends in a bracket and its last '(' is at position 5, so the first five bytes,
    // "hello", are the word.
    if (entry.endsWith(')')) {
        const qsizetype open = entry.lastIndexOf('(');
        // A bracket at position 0 would leave an empty word, so "(2)" stays whole, as does an
        // entry with no '(' at all, where open is -1.
        if (open > 0)
            return entry.left(open);
    }
    return entry;
}

// An entry of several words counts as separate words: "New York" gives "new" and "york". Both the
// matching in limitDictionary and the file name in limitedDictionaryFile use this set, so lists
// that differ only in case, order or repeats share one file.
QSet<QString> foldedWords(const QStringList &entries)
{
    QSet<QString> words;
    for (const QString &entry : entries) {
        for (const QString &word : entry.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            words.insert(word.toCaseFolded());
    }
    return words;
}

QString stamp(const QString &path)
{
    // Path, size and modification time stand for the contents, so checking a large model for
    // changes never means reading it.
    const QFileInfo info(path);
    return QDir::cleanPath(info.absoluteFilePath()) + QLatin1Char(':') + QString::number(info.size()) + QLatin1Char(':')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
}

} // namespace

QByteArray limitDictionary(const QByteArray &dictionary, const QSet<QByteArray> &vocabulary,
                           const QStringList &userWords)
{
    // Folded once here, since the loop below looks words up for every line of the dictionary.
    const QSet<QString> user = foldedWords(userWords);
    QByteArray limited;
    // Only a first guess that saves reallocations; appending still grows the buffer when more than
    // two thirds of the dictionary is kept.
    limited.reserve(dictionary.size() * 2 / 3);
    qsizetype start = 0;
    while (start < dictionary.size()) {
        qsizetype end = dictionary.indexOf('\n', start);
        // The last line may lack a newline. Its end is then the end of the data, and start moves
        // past it, which ends the loop.
        if (end < 0)
            end = dictionary.size();
        const QByteArrayView line(dictionary.constData() + start, end - start);
        start = end + 1;
        const QByteArrayView trimmed = line.trimmed();
        // The library's reader skips these too.
        if (trimmed.isEmpty() || trimmed.startsWith("##") || trimmed.startsWith(";;"))
            continue;
        qsizetype wordEnd = 0;
        while (wordEnd < trimmed.size() && !QChar::isSpace(uchar(trimmed[wordEnd])))
            ++wordEnd;
        const QByteArray word = baseWord(trimmed.first(wordEnd).toByteArray());
        // The model's words must match byte for byte, the user's only without case. The empty
        // check comes first so that without user words no line is decoded and folded for nothing.
        if (vocabulary.contains(word) || (!user.isEmpty() && user.contains(QString::fromUtf8(word).toCaseFolded()))) {
            // The whole line is kept, with any "(2)" mark, so alternates stay distinct and in
            // their old order.
            limited.append(trimmed.data(), trimmed.size());
            limited.append('\n');
        }
    }
    return limited;
}

std::optional<QSet<QByteArray>> languageModelVocabulary(const QString &path)
{
    logmath_t *logMath = logmath_init(1.0001, 0, 0);
    if (!logMath)
        return std::nullopt;
    ngram_model_t *model = ngram_model_read(nullptr, QFile::encodeName(path).constData(), NGRAM_AUTO, logMath);
    // Stays without a value when the model can't be read, which the caller can tell from a model
    // that has no words.
    std::optional<QSet<QByteArray>> vocabulary;
    if (model) {
        // The first count is that of the single words, whose ids run from 0 to count - 1.
        const int32 count = int32(ngram_model_get_counts(model)[0]);
        vocabulary.emplace();
        vocabulary->reserve(count);
        for (int32 wid = 0; wid < count; ++wid) {
            // The text belongs to the model, so it is copied into the set before the model is
            // freed.
            if (const char *word = ngram_word(model, wid))
                vocabulary->insert(QByteArray(word));
        }
        ngram_model_free(model);
    }
    logmath_free(logMath);
    // The model took tens of megabytes only to be read once; give them back
    // before the decoder is loaded.
    malloc_trim(0);
    return vocabulary;
}

std::optional<QString> limitedDictionaryFile(const QString &dictionary, const QString &languageModel,
                                             const QStringList &userWords, const QString &cacheDirectory,
                                             QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The name says which files it was made from (so a new version replaces
    // the old one) and from which versions of them, and for which words.
    const QString sources = QDir::cleanPath(QFileInfo(dictionary).absoluteFilePath()) + QLatin1Char('\n')
        + QDir::cleanPath(QFileInfo(languageModel).absoluteFilePath());
    QStringList words = foldedWords(userWords).values();
    // A QSet has no fixed order, so without sorting the same words could give another name on the
    // next run.
    words.sort();
    // Depends only on the two paths, so it stays the same when a file's contents or the user's
    // words change. The clean-up at the end finds the older versions by it.
    const QString prefix = QFileInfo(dictionary).completeBaseName() + QLatin1Char('-')
        + QString::fromLatin1(sha1(sources).left(12)) + QLatin1Char('-');
    const QString version = stamp(dictionary) + QLatin1Char('\n') + stamp(languageModel) + QLatin1Char('\n')
        + words.join(QLatin1Char('\n'));
    const QString name = prefix + QString::fromLatin1(sha1(version).left(12)) + QStringLiteral(".dict");
    QDir directory(cacheDirectory);
    const QString path = directory.filePath(name);
    // A hit reads neither the dictionary nor the language model. QSaveFile puts a file under this
    // name only once it is completely written.
    if (QFileInfo(path).isFile())
        return path;

    // A whole language's pronunciations are a few megabytes; the bound only
    // stops a link to a device from filling memory.
    const ConfigFileRead source = readConfigFile(dictionary, 256 * 1024 * 1024);
    if (!source.ok())
        return fail(QStringLiteral("cannot read %1: %2")
                        .arg(dictionary, source.error.isEmpty() ? QStringLiteral("no such file") : source.error));
    const auto vocabulary = languageModelVocabulary(languageModel);
    if (!vocabulary)
        return fail(QStringLiteral("cannot read the words of ") + languageModel);
    const QByteArray limited = limitDictionary(source.data, *vocabulary, userWords);
    if (!QDir().mkpath(cacheDirectory))
        return fail(QStringLiteral("cannot create ") + cacheDirectory);
    // It holds the user's own words, which are as private as their settings.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Set before the words are written, not after.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write or a failed commit leaves nothing at path, so the next call won't mistake a
    // partial file for a finished one.
    if (file.write(limited) != limited.size() || !file.commit())
        return fail(file.errorString());
    // Runs only once the new file is in place; a failure further up leaves the older versions
    // alone.
    for (const QString &old : directory.entryList({prefix + QStringLiteral("*.dict")}, QDir::Files)) {
        if (old != name)
            directory.remove(old);
    }
    return path;
}

} // namespace tolka
