// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The pronunciation dictionary cut down to the words the decoder can say.
// The search only ever proposes words its language model knows, yet the
// decoder keeps every entry of the dictionary in memory: Debian's en-us
// dictionary has 134,723 entries, 79,420 of them for the language model's
// 72,547 words (some have several pronunciations). The
// words the user listed in their dictionary are kept too, with the
// pronunciations the dictionary has for them, so a model that does know
// them can use them.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolka {

// The lines of `dictionary` (a PocketSphinx .dict: "word PH ONES", with
// alternates as "word(2) ...") whose word is in `vocabulary` or, compared
// without case, is one of the words of `userWords` (an entry of several
// words keeps each). Blank and comment lines are dropped.
QByteArray limitDictionary(const QByteArray &dictionary, const QSet<QByteArray> &vocabulary,
                           const QStringList &userWords);

// The words of the language model in `path`, read with the library's own
// reader; nothing when it cannot be read.
std::optional<QSet<QByteArray>> languageModelVocabulary(const QString &path);

// The limited dictionary for these model files, as a file under
// `cacheDirectory`: reused while the dictionary, the language model and the
// user's words stay the same, written (atomically, mode 0600) otherwise. Nothing when
// it cannot be made; the caller then loads the whole dictionary.
std::optional<QString> limitedDictionaryFile(const QString &dictionary, const QString &languageModel,
                                             const QStringList &userWords, const QString &cacheDirectory,
                                             QString *error = nullptr);

} // namespace tolka
