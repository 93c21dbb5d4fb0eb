// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/WhisperTokenizer.h"

#include "platform/whisper/ModelText.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <limits>

namespace tolka::whisper {

namespace {

const QString vocabFile = QStringLiteral("vocab.json");
const QString mergesFile = QStringLiteral("merges.txt");
const QString addedTokensFile = QStringLiteral("added_tokens.json");
// Ids are array indices here; a file that claims more is not a vocabulary.
constexpr int maxTokenId = 1 << 20;

// GPT-2's bytes_to_unicode: every byte becomes a printable character, so
// token strings never hold a space or a control character. Printable bytes
// map to themselves, the rest to 256 + n in byte order.
struct ByteTable {
    std::array<char16_t, 256> toChar{};
    std::array<int, 512> toByte{};

    ByteTable()
    {
        toByte.fill(-1);
        int next = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            const int c = printable ? b : 256 + next++;
            toChar[std::size_t(b)] = char16_t(c);
            toByte[std::size_t(c)] = b;
        }
    }
};

const ByteTable &byteTable()
{
    static const ByteTable table;
    return table;
}

QString mergeKey(const QString &left, const QString &right)
{
    return left + QLatin1Char(' ') + right;
}

std::optional<QJsonObject> parseObject(const QByteArray &text, const QString &file, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("%1 is not valid JSON: %2 at byte %3")
                         .arg(file, parseError.errorString())
                         .arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("%1 is not a JSON object").arg(file);
        return std::nullopt;
    }
    return document.object();
}

} // namespace

std::optional<WhisperTokenizer> WhisperTokenizer::load(const QString &vocabPath, const QString &mergesPath,
                                                       const QString &addedTokensPath, QString *error)
{
    const std::optional<QByteArray> vocab = readModelText(vocabPath, vocabFile, error);
    if (!vocab)
        return std::nullopt;
    const std::optional<QByteArray> merges = readModelText(mergesPath, mergesFile, error);
    if (!merges)
        return std::nullopt;
    const std::optional<QByteArray> added = readModelText(addedTokensPath, addedTokensFile, error);
    if (!added)
        return std::nullopt;
    return fromData(*vocab, *merges, *added, error);
}

std::optional<WhisperTokenizer> WhisperTokenizer::fromData(const QByteArray &vocabJson, const QByteArray &mergesTxt,
                                                           const QByteArray &addedTokensJson, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<WhisperTokenizer> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    WhisperTokenizer t;

    // Both files map token strings to ids. One id is one embedding, so an id
    // may not name two strings (added_tokens.json may repeat an entry).
    const auto addTokens = [&t](const QJsonObject &tokens, const QString &file,
                                bool special) -> std::optional<QString> {
        for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it) {
            const QJsonValue value = it.value();
            const double number = value.toDouble(-1.0);
            if (!value.isDouble() || std::floor(number) != number || number < 0 || number >= maxTokenId)
                return QStringLiteral("%1 gives token %2 an id that is not a whole number below %3")
                    .arg(file, it.key())
                    .arg(maxTokenId);
            const auto id = std::size_t(number);
            if (id >= t.m_tokens.size()) {
                t.m_tokens.resize(id + 1);
                t.m_special.resize(id + 1, false);
                t.m_present.resize(id + 1, false);
            }
            if (t.m_present[id] && t.m_tokens[id] != it.key())
                return QStringLiteral("%1 gives id %2 to both %3 and %4")
                    .arg(file)
                    .arg(id)
                    .arg(t.m_tokens[id], it.key());
            t.m_present[id] = true;
            t.m_tokens[id] = it.key();
            // GPT-2 keeps its end-of-text marker in the base vocabulary; it
            // is a control token all the same.
            const bool control =
                special || (it.key().startsWith(QLatin1String("<|")) && it.key().endsWith(QLatin1String("|>")));
            t.m_special[id] = t.m_special[id] || control;
            if (control) {
                t.m_ids.remove(it.key()); // a base entry that added_tokens.json repeats
                t.m_specialIds.insert(it.key(), int(id));
            } else
                t.m_ids.insert(it.key(), int(id));
        }
        return std::nullopt;
    };

    const std::optional<QJsonObject> vocab = parseObject(vocabJson, vocabFile, error);
    if (!vocab)
        return std::nullopt;
    if (std::optional<QString> wrong = addTokens(*vocab, vocabFile, false))
        return fail(*wrong);
    const std::optional<QJsonObject> added = parseObject(addedTokensJson, addedTokensFile, error);
    if (!added)
        return std::nullopt;
    if (std::optional<QString> wrong = addTokens(*added, addedTokensFile, true))
        return fail(*wrong);

    // Every byte must have a token of its own, or some text could not be
    // encoded at all.
    for (char16_t c : byteTable().toChar) {
        if (!t.m_ids.contains(QString(QChar(c))))
            return fail(QStringLiteral("%1 has no token for the byte character U+%2")
                            .arg(vocabFile)
                            .arg(int(c), 4, 16, QLatin1Char('0')));
    }

    const QList<QByteArray> lines = mergesTxt.split('\n');
    int rank = 0;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || (n == 0 && line.startsWith("#version")))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
            return fail(QStringLiteral("%1 line %2 is not two tokens separated by a space").arg(mergesFile).arg(n + 1));
        const QString left = QString::fromUtf8(parts[0]);
        const QString right = QString::fromUtf8(parts[1]);
        if (!t.m_ids.contains(left + right))
            return fail(QStringLiteral("%1 line %2 merges into %3, which %4 does not have")
                            .arg(mergesFile)
                            .arg(n + 1)
                            .arg(left + right, vocabFile));
        t.m_mergeRanks.insert(mergeKey(left, right), rank++);
    }
    return t;
}

QString WhisperTokenizer::decode(const std::vector<int> &ids) const
{
    const ByteTable &table = byteTable();
    QByteArray bytes;
    for (int id : ids) {
        if (id < 0 || std::size_t(id) >= m_tokens.size() || m_special[std::size_t(id)])
            continue;
        for (QChar c : m_tokens[std::size_t(id)]) {
            const int byte = c.unicode() < table.toByte.size() ? table.toByte[c.unicode()] : -1;
            if (byte >= 0)
                bytes.append(char(byte));
            else
                bytes.append(QString(c).toUtf8()); // not a byte character: the text as it stands
        }
    }
    return QString::fromUtf8(bytes);
}

std::vector<int> WhisperTokenizer::encode(const QString &text) const
{
    // GPT-2's split: English contractions, letters, digits and other marks,
    // each with at most one leading space, and runs of blanks, of which the
    // last one goes with the word after it.
    static const QRegularExpression pattern(
        QStringLiteral("'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+"),
        QRegularExpression::UseUnicodePropertiesOption);
    const ByteTable &table = byteTable();
    std::vector<int> ids;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QByteArray utf8 = matches.next().captured(0).toUtf8();
        QString word;
        word.reserve(utf8.size());
        for (char byte : utf8)
            word.append(QChar(table.toChar[std::size_t(static_cast<unsigned char>(byte))]));
        const std::vector<int> wordIds = encodeWord(word);
        ids.insert(ids.end(), wordIds.begin(), wordIds.end());
    }
    return ids;
}

std::vector<int> WhisperTokenizer::encodeWord(const QString &word) const
{
    std::vector<QString> symbols;
    symbols.reserve(std::size_t(word.size()));
    for (QChar c : word)
        symbols.emplace_back(c);

    // Merge the adjacent pair with the lowest rank, everywhere it occurs, and
    // again, until no adjacent pair has a merge.
    while (symbols.size() > 1) {
        int bestRank = std::numeric_limits<int>::max();
        QString bestLeft, bestRight;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto it = m_mergeRanks.constFind(mergeKey(symbols[i], symbols[i + 1]));
            if (it != m_mergeRanks.constEnd() && *it < bestRank) {
                bestRank = *it;
                bestLeft = symbols[i];
                bestRight = symbols[i + 1];
            }
        }
        if (bestRank == std::numeric_limits<int>::max())
            break;
        std::vector<QString> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (i + 1 < symbols.size() && symbols[i] == bestLeft && symbols[i + 1] == bestRight) {
                merged.push_back(bestLeft + bestRight);
                ++i;
            } else {
                merged.push_back(symbols[i]);
            }
        }
        symbols = std::move(merged);
    }

    std::vector<int> ids;
    ids.reserve(symbols.size());
    for (const QString &symbol : symbols)
        ids.push_back(m_ids.value(symbol)); // every symbol is a byte or a merge, both checked at load
    return ids;
}

std::optional<int> WhisperTokenizer::specialToken(const QString &name) const
{
    const auto it = m_specialIds.constFind(name);
    if (it == m_specialIds.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<int> WhisperTokenizer::languageToken(const QString &code) const
{
    // Language codes are two or three lower-case letters ("en", "haw"); the
    // check keeps a code from naming another control token ("transcribe").
    static const QRegularExpression languageCode(QStringLiteral("^[a-z]{2,3}$"));
    if (!languageCode.match(code).hasMatch())
        return std::nullopt;
    return specialToken(QStringLiteral("<|%1|>").arg(code));
}

bool WhisperTokenizer::isSpecial(int id) const
{
    return id >= 0 && std::size_t(id) < m_special.size() && m_special[std::size_t(id)];
}

std::optional<QString> WhisperTokenizer::tokenString(int id) const
{
    if (id < 0 || std::size_t(id) >= m_tokens.size() || !m_present[std::size_t(id)])
        return std::nullopt;
    return m_tokens[std::size_t(id)];
}

} // namespace tolka::whisper
