// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Whisper's byte-level BPE tokenizer, as GPT-2's, from the hub's vocab.json
// (token string -> id), merges.txt (the merges, by rank) and
// added_tokens.json (the control tokens: <|startoftranscript|>, the
// languages, the tasks, <|notimestamps|>, the timestamps).
//
// Control tokens are those of added_tokens.json, and <|endoftext|>, which
// GPT-2 keeps in the base vocabulary (any vocabulary entry spelt <|...|>).
//
// Token strings spell bytes through GPT-2's bytes_to_unicode table, so a
// multi-byte character may be split across tokens: decode() maps the whole
// sequence back to bytes first and reads UTF-8 once. Control tokens are never
// text: decode() skips them, and encode() never produces them (text that
// spells "<|endoftext|>" is encoded as its characters), because encode() is
// for words the user wrote, such as the dictionary prompt.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tolka::whisper {

class WhisperTokenizer {
public:
    // Nothing, with *error naming the file, when a file is unreadable or
    // malformed.
    static std::optional<WhisperTokenizer> load(const QString &vocabPath, const QString &mergesPath,
                                                const QString &addedTokensPath, QString *error);
    static std::optional<WhisperTokenizer> fromData(const QByteArray &vocabJson, const QByteArray &mergesTxt,
                                                    const QByteArray &addedTokensJson, QString *error);

    // The text of ids. Control tokens and unknown ids are skipped; each byte
    // that is not valid UTF-8 (of a character cut off by the last token)
    // becomes U+FFFD.
    QString decode(const std::vector<int> &ids) const;
    // The tokens of text: the GPT-2 split, bytes_to_unicode, then the merges
    // by rank.
    std::vector<int> encode(const QString &text) const;

    // The id of a control token by its full name, e.g. "<|transcribe|>".
    std::optional<int> specialToken(const QString &name) const;
    // The language token for a code such as "en" or "haw".
    std::optional<int> languageToken(const QString &code) const;
    bool isSpecial(int id) const;
    // The token's string as the vocabulary spells it (byte-level), for logs
    // and tests.
    std::optional<QString> tokenString(int id) const;
    // One past the highest id.
    int size() const { return int(m_tokens.size()); }

private:
    WhisperTokenizer() = default;
    std::vector<int> encodeWord(const QString &word) const;

    std::vector<QString> m_tokens; // id -> token string; empty where no token
    std::vector<bool> m_special; // id -> is a control token
    std::vector<bool> m_present; // id -> a file names it
    QHash<QString, int> m_ids; // token string -> id, base vocabulary
    QHash<QString, int> m_specialIds; // control token -> id
    QHash<QString, int> m_mergeRanks; // "left right" -> rank
};

} // namespace tolka::whisper
