// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Turns one dictation's final transcript into the text that is pasted.
//
// The transcript is split on the spoken commands "new paragraph" and "new
// line"; each piece may carry a spoken request for a bullet list, which is
// removed. With AI cleanup off, each piece gets basic formatting: a capital
// first character and a closing period. With it on, the language model
// rewrites the piece under fixed instructions, and its reply is stripped of
// chatty wrappers; whenever the model is unavailable, fails or says nothing
// usable, the piece gets basic formatting instead. Nothing here fails.
//
// Spoken commands and bullet-list requests count only as whole words: the
// characters just before and after the phrase are no letters, digits or
// combining marks, so "renew lines" holds no "new line".
//
// The pieces are cleaned concurrently, one task per piece on the shared
// thread pool, and joined in spoken order. They share one bound on the
// model: the reply timeout, counted from the dictation's first request. Once
// a request fails or runs out of time, the pieces not yet sent get basic
// formatting at once. The service keeps no state of its own; the model keeps
// its availability.

#include "cleanup/LanguageModel.h"
#include "cleanup/TranscriptCleaner.h"

#include <QFuture>
#include <QList>

#include <memory>
#include <optional>

namespace tolka {

struct TranscriptSegment {
    // The words between two spoken commands, trimmed.
    QString text;
    // The line break the following command stands for; empty for the last.
    QString separator;
    bool operator==(const TranscriptSegment &) const = default;
};

class TextCleanupService final : public TranscriptCleaner {
public:
    // Without a model, AI cleanup always falls back to basic formatting.
    explicit TextCleanupService(std::shared_ptr<LanguageModel> model = nullptr);

    // Resumes the caller on its own thread, which needs an event loop.
    QCoro::Task<QString> cleanTranscript(QString rawTranscript, CleanupSettings settings) override;

    // The text must be trimmed and non-empty. Segments without words are
    // dropped together with their separator.
    static QList<TranscriptSegment> splitOnSpokenCommands(const QString &text);
    // Runs on the shared thread pool.
    QFuture<QString> cleanSegment(QString text, QStringList dictionaryWords, bool aiCleanupEnabled,
                                  bool conciseTextEnabled, TextTone textTone) const;
    static QString formatBasic(const QString &text);

    // Why AI cleanup cannot work right now, or nothing when it can. Never
    // blocks: it reads the model's last known state. Every place that tells
    // the user why the model is not used says it in these words.
    std::optional<QString> availabilityMessage() const;
    // The endpoint as shown to the user; the file where the model is set up.
    static std::optional<QString> availabilityMessage(LanguageModelState state, const QString &displayEndpoint,
                                                      const QString &configurationFile);
    // Asks the model again in the background, for example when the settings
    // window is shown.
    void refreshAvailability() const;

    static QString buildInstructions(const QStringList &dictionaryWords, bool bulletMode, bool conciseTextEnabled,
                                     TextTone textTone);
    // The reply without its chatty wrappers, and as core/PrintableText.h
    // makes it, keeping the line feed and the tab: a reply pasted into a
    // terminal must not end its bracketed paste or run a command, and none
    // may turn the text around where it lands.
    static QString sanitizeResponse(const QString &reply);
    // Every run of spaces (U+0020) as one space; other whitespace stays.
    static QString collapseSpaceRuns(const QString &text);
    // The reply's token limit for a segment of the given text.
    static int maximumResponseTokens(const QString &text);

private:
    std::shared_ptr<LanguageModel> m_model;
};

} // namespace tolka
