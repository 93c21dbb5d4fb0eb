// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// One small file from the real hub (openai/whisper-tiny's config.json) into
// a temporary cache: the layout the hub's tools expect. HF_ENDPOINT and the
// other HF_HUB_* variables of the environment are kept; only the cache is
// pointed into a temporary directory. Skipped when the hub cannot be
// reached.

#include "platform/hfhub/HubDownloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace tolka::hfhub;

// Runs one real download from start to finish and then checks the result on disk. An edited copy
// of the process environment yields the cache directory and download options, and the downloader
// built from them returns a snapshot path. The checks then follow the cache's own chain from that
// path: the ref names a commit, the commit names the snapshot directory, and the link in it leads
// to a blob holding the JSON.
class TestHubReal : public QObject {
    Q_OBJECT

private slots:
    void whisperTinyConfig()
    {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HF_HUB_CACHE takes precedence over HF_HOME, so leaving it set would send the download to
        // the user's own cache.
        environment.remove(QStringLiteral("HF_HUB_CACHE"));
        environment.remove(QStringLiteral("HF_HUB_OFFLINE"));
        environment.insert(QStringLiteral("HF_HOME"), home.path());
        HubConfig config = HubConfig::fromEnvironment(environment);
        QCOMPARE(config.cacheDir, home.filePath(QStringLiteral("hub")));
        DownloadOptions options = DownloadOptions::fromEnvironment(environment);
        // Both limits are only ever lowered: 120 s from the environment becomes 30 s, while 10 s
        // stays 10 s.
        options.metadataTimeout =
            std::min<std::chrono::milliseconds>(options.metadataTimeout, std::chrono::seconds(30));
        options.lowSpeedTime = std::min<std::chrono::seconds>(options.lowSpeedTime, std::chrono::seconds(30));
        const HubDownloader downloader(config, options);
        const QString repo = QStringLiteral("openai/whisper-tiny");
        QString snapshot;
        try {
            snapshot = downloader.fetch({repo, {QStringLiteral("config.json")}});
        } catch (const HubError &error) {
            // QSKIP returns from the slot, so QFAIL is reached only for the other reasons.
            if (error.reason() == HubError::Reason::Network)
                QSKIP(qPrintable(error.message()));
            QFAIL(qPrintable(error.message()));
        }
        const QString repoDir = home.filePath(QStringLiteral("hub/models--openai--whisper-tiny"));
        QFile ref(repoDir + QStringLiteral("/refs/main"));
        QVERIFY(ref.open(QIODevice::ReadOnly));
        const QString commit = QString::fromLatin1(ref.readAll());
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(commit).hasMatch(), qPrintable(commit));
        // The ref's content is used untrimmed, so even a trailing newline in it would fail here.
        QCOMPARE(snapshot, repoDir + QStringLiteral("/snapshots/") + commit);
        const QString link = snapshot + QStringLiteral("/config.json");
        QVERIFY(QFileInfo(link).isSymLink());
        char target[256] = {};
        // QFile::symLinkTarget gives an absolute path, so the relative form needs readlink. That
        // call writes no terminator; the zeroed buffer and the byte held back supply one.
        QVERIFY(::readlink(QFile::encodeName(link).constData(), target, sizeof target - 1) > 0);
        QVERIFY2(QString::fromUtf8(target).startsWith(QStringLiteral("../../blobs/")), target);
        QCOMPARE(QFileInfo(QFile::symLinkTarget(link)).absolutePath(), repoDir + QStringLiteral("/blobs"));
        QFile file(link);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(json.value(QStringLiteral("model_type")).toString(), QStringLiteral("whisper"));
        // A separate HubCache must find the same snapshot from the directory alone.
        QCOMPARE(HubCache(config.cacheDir).snapshot(repo, {QStringLiteral("config.json")}), std::optional(snapshot));
    }
};

QTEST_GUILESS_MAIN(TestHubReal)
#include "test_hub_real.moc"
