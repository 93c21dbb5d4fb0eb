// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The on-device recognizer as the transcription service drives it: which
// locales it knows and which of their models are
// installed (the asset inventory), the audio format it consumes, and one
// analyzer per transcription that turns a stream of buffers into snapshots
// of the text so far. A backend (PocketSphinx on Linux) implements it; the
// service holds the policy.

#include "audio/AudioTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolka {

class AnalyzerInputStream;

// The whole text of one transcription so far: the part the recognizer will
// not change any more, and the tentative rest, which a later snapshot may
// revise (a recognizer that decodes a segment again with more audio). The
// engine composes both, separators included; text() is what the user sees.
struct TranscriptSnapshot {
    QString committed;
    QString tentative;

    QString text() const { return committed + tentative; }
    friend bool operator==(const TranscriptSnapshot &, const TranscriptSnapshot &) = default;
};

using SnapshotHandler = std::function<void(TranscriptSnapshot)>;

// Runs one transcription's recognizer over its input.
class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;
    // Blocks on a worker thread, consuming buffers until the input ends, and
    // reports the text so far through onSnapshot whenever it changes, in
    // order; the last snapshot, reported before it returns, is the whole
    // transcript. Throws a Failure when the audio cannot be analyzed.
    // Returns soon after cancel(), reporting nothing more.
    virtual void analyze(AnalyzerInputStream &input, const SnapshotHandler &onSnapshot) = 0;
    // Safe from any thread.
    virtual void cancel() = 0;
};

// Downloads and installs one locale's model. Blocks; runs off the service's
// thread. Throws a Failure.
class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;
    virtual void downloadAndInstall() = 0;
};

// Called on the transcription service's thread only.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // The supported locale equivalent to a process locale identifier.
    virtual std::optional<QString> supportedLocale(const QString &identifier) = 0;
    virtual bool isInstalled(const QString &locale) = 0;
    // Nothing when the model is already installed. Throws a Failure.
    virtual std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const QString &locale) = 0;
    virtual std::optional<AudioFormat> bestAvailableAudioFormat(const QString &locale) = 0;
    // May load the model; throws a Failure when it cannot.
    virtual std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const QString &locale) = 0;
    // Loads the locale's model ahead of its first transcription, where
    // loading takes long; throws a Failure when it cannot.
    virtual void preload(const QString &locale) { Q_UNUSED(locale); }
    // Why the installed model cannot be used, without loading it into this
    // process; nothing when it can, or when the engine cannot tell.
    virtual std::optional<QString> checkModel(const QString &locale)
    {
        Q_UNUSED(locale);
        return std::nullopt;
    }
};

} // namespace tolka
