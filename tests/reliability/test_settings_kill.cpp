// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A process killed in the middle of writing the settings never leaves a
// file that is not valid JSON: every write replaces the file atomically.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>

class SettingsKillTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWritersLeaveValidJson()
    {
        const QString writer = qEnvironmentVariable("TOLKA_SETTINGS_WRITER");
        QVERIFY2(QFile::exists(writer), "TOLKA_SETTINGS_WRITER must name the settings_writer program");
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        const int rounds = qEnvironmentVariableIntValue("TOLKA_KILL_ROUNDS") > 0
            ? qEnvironmentVariableIntValue("TOLKA_KILL_ROUNDS")
            : 1000;
        auto *random = QRandomGenerator::global();

        for (int round = 0; round < rounds; ++round) {
            QProcess process;
            process.start(writer, {path});
            QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
            QVERIFY2(process.waitForReadyRead(10000), "the writer never reported its first write");
            // Kill at a random point of a write cycle.
            std::this_thread::sleep_for(std::chrono::microseconds(random->bounded(4000)));
            ::kill(pid_t(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(10000));

            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error.errorString())));
            QCOMPARE(document.object().value("tolka.dictionaryWords").toArray().size(), 2000);
        }
        // Temporary files left by a kill do not pile up: the next start
        // removes them, so at most the last round's one remains.
        QVERIFY2(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() <= 2,
                 qPrintable(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(", ")));
    }
};

QTEST_GUILESS_MAIN(SettingsKillTest)
#include "test_settings_kill.moc"
