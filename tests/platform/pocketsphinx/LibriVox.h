// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Debian's LibriVox test recordings (pocketsphinx-testdata) with their
// reference transcriptions, and word error rates against them.

#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace tolka::test {

// Pairs each recording's path with the text spoken in it, and counts the word edits between such a
// text and a transcript. Both texts go through normalizedWords first, because wordErrors compares
// words exactly. Dividing the count by the number of reference words, for a rate, is left to the
// caller.
inline const QString libriVoxDirectory = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
inline const QString englishModelDirectory = QStringLiteral("/usr/share/pocketsphinx/model/en-us");

struct Recording {
    QString path;
    QString reference;
};

// Empty when the package is missing.
inline QList<Recording> libriVoxRecordings()
{
    QFile transcription(QDir(libriVoxDirectory).filePath(QStringLiteral("transcription")));
    if (!transcription.open(QIODevice::ReadOnly))
        return {};
    // Lines look like "<s> words </s> (file-id)".
    static const QRegularExpression line(QStringLiteral("^(.*)\\(([^)]+)\\)\\s*$"));
    QList<Recording> recordings;
    for (const QString &text : QString::fromUtf8(transcription.readAll()).split(QLatin1Char('\n'))) {
        // The first group is greedy, so the file id comes from the last parentheses on the line.
        const auto match = line.match(text);
        if (!match.hasMatch())
            continue;
        QString words = match.captured(1);
        words.remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>"));
        recordings.append(
            {QDir(libriVoxDirectory).filePath(match.captured(2) + QStringLiteral(".wav")), words.simplified()});
    }
    return recordings;
}

inline QStringList normalizedWords(const QString &text)
{
    QString lower = text.toLower();
    // Apostrophes stay, so "don't" is one word, while "Well-known, 42!" becomes "well" and
    // "known".
    lower.replace(QRegularExpression(QStringLiteral("[^a-z' ]+")), QStringLiteral(" "));
    return lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word-level Levenshtein distance.
inline int wordErrors(const QStringList &reference, const QStringList &hypothesis)
{
    // Two rows are enough: previous holds the distances for one reference word fewer than current.
    std::vector<int> previous(hypothesis.size() + 1), current(hypothesis.size() + 1);
    for (qsizetype j = 0; j <= hypothesis.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= hypothesis.size(); ++j) {
            const int substitution = previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    // The swap leaves the finished row in previous. An empty reference skips the loop and costs
    // one insertion per hypothesis word.
    return previous[hypothesis.size()];
}

} // namespace tolka::test
