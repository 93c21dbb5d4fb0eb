// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A speech engine that knows "en-US" only, whose analyzer follows a script:
// after the n-th buffer it reports afterBuffer[n]; at the end of the input,
// atEnd. Shared by the transcription service's and the recording's tests.

#include "core/Failure.h"
#include "speech/AnalyzerInputStream.h"
#include "speech/SpeechEngine.h"
#include "speech/TranscriptAccumulator.h"

#include <QList>
#include <QMetaType>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace tolka::test {

inline const AudioFormat analyzerFormat{16000, 1, SampleType::Int16, true};

// One step of a script: a result of a recognizer that appends (partial()
// and final(), built into snapshots as PocketSphinx builds them), or a whole
// snapshot as a recognizer that revises its text reports it (snapshot()).
struct ScriptedResult {
    QString text;
    bool isFinal = false;
    std::optional<TranscriptSnapshot> snapshot;
};

// What the scripted analyzer does: after the n-th buffer it reports
// afterBuffer[n]; at the end of the input, atEnd. It fails instead at
// buffer failAt.
struct Script {
    QList<QList<ScriptedResult>> afterBuffer;
    QList<ScriptedResult> atEnd;
    int failAt = -1;
    // While set and true, the analyzer takes nothing: a decoder that has
    // fallen behind.
    std::shared_ptr<std::atomic<bool>> paused;
};

class ScriptedAnalyzer final : public SpeechAnalyzer {
public:
    ScriptedAnalyzer(Script script, std::atomic<QThread *> &analyzeThread, std::atomic<qint64> &framesAnalyzed)
        : analyzeThread(analyzeThread), framesAnalyzed(framesAnalyzed), m_script(std::move(script))
    { }

    void analyze(AnalyzerInputStream &input, const SnapshotHandler &onSnapshot) override
    {
        analyzeThread = QThread::currentThread();
        TranscriptAccumulator appended;
        const auto onResult = [&](const ScriptedResult &result) {
            if (result.snapshot) {
                onSnapshot(*result.snapshot);
                return;
            }
            appended.apply(result.text, result.isFinal);
            onSnapshot(appended.snapshot());
        };
        PcmBuffer buffer;
        int index = 0;
        for (;;) {
            if (m_script.paused)
                m_script.paused->wait(true);
            const auto next = input.next(buffer, std::chrono::seconds(1));
            if (m_cancelled)
                return;
            if (next == AnalyzerInputStream::Next::TimedOut)
                continue;
            if (next == AnalyzerInputStream::Next::End)
                break;
            if (index == m_script.failAt)
                throw Failure(QStringLiteral("decoder broke"));
            framesAnalyzed += buffer.frameLength();
            for (const ScriptedResult &result : m_script.afterBuffer.value(index))
                onResult(result);
            ++index;
        }
        for (const ScriptedResult &result : m_script.atEnd)
            onResult(result);
    }
    void cancel() override { m_cancelled = true; }

    std::atomic<QThread *> &analyzeThread;
    std::atomic<qint64> &framesAnalyzed;

private:
    Script m_script;
    std::atomic<bool> m_cancelled{false};
};

class InstallRequest final : public AssetInstallationRequest {
public:
    InstallRequest(std::function<void()> action) : m_action(std::move(action)) { }
    void downloadAndInstall() override { m_action(); }

private:
    std::function<void()> m_action;
};

// An engine that knows "en-US" only. Called on the service's thread; the
// test reads its fields once the service has answered.
class ScriptedEngine final : public SpeechEngine {
public:
    bool installed = true;
    bool hasFormat = true;
    std::exception_ptr installFailure;
    Script script;
    std::atomic<int> downloads{0};
    std::atomic<int> analyzersMade{0};
    std::atomic<QThread *> engineThread{nullptr};

    std::optional<QString> supportedLocale(const QString &identifier) override
    {
        note(true);
        if (identifier == QLatin1String("en_US") || identifier == QLatin1String("en-US"))
            return QStringLiteral("en-US");
        return std::nullopt;
    }
    bool isInstalled(const QString &) override { return note(installed); }
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const QString &) override
    {
        if (installed)
            return nullptr;
        return std::make_unique<InstallRequest>([this] {
            ++downloads;
            if (installFailure)
                std::rethrow_exception(installFailure);
            installed = true;
        });
    }
    std::optional<AudioFormat> bestAvailableAudioFormat(const QString &) override
    {
        if (!hasFormat)
            return std::nullopt;
        return analyzerFormat;
    }
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const QString &) override
    {
        ++analyzersMade;
        framesAnalyzed = 0;
        return std::make_unique<ScriptedAnalyzer>(script, analyzeThread, framesAnalyzed);
    }

    std::atomic<QThread *> analyzeThread{nullptr};
    // What the last analyzer received, counted as it decodes.
    std::atomic<qint64> framesAnalyzed{0};

private:
    bool note(bool value)
    {
        engineThread = QThread::currentThread();
        return value;
    }
};

inline ScriptedResult partial(const QString &text)
{
    return {text, false, std::nullopt};
}
inline ScriptedResult final(const QString &text)
{
    return {text, true, std::nullopt};
}
inline ScriptedResult snapshot(const QString &committed, const QString &tentative)
{
    return {QString(), false, TranscriptSnapshot{committed, tentative}};
}

inline PcmBuffer silence(quint32 frames = 320)
{
    PcmBuffer buffer(analyzerFormat, frames);
    buffer.setFrameLength(frames);
    return buffer;
}

} // namespace tolka::test

Q_DECLARE_METATYPE(tolka::test::Script)
