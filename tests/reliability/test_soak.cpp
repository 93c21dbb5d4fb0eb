// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Two hundred dictations back to back into one text entry: the app neither
// crashes nor grows. Resident memory may grow by less than 5 MB between the
// twentieth dictation, when every cache is warm, and the last.

#include "E2eSupport.h"

#include <QTest>

using namespace tolka::test;
using namespace std::chrono_literals;

class SoakTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoHundredDictations()
    {
        const int rounds = qEnvironmentVariableIntValue("TOLKA_SOAK_ROUNDS") > 0
            ? qEnvironmentVariableIntValue("TOLKA_SOAK_ROUNDS")
            : 200;
        const int warm = std::min(20, rounds);
        DictationDesktop desktop;
        QString error = desktop.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // "He was not an ill disposed young man": its first second and a
        // half, and a little silence.
        const QByteArray speech =
            wavSamples(librivoxWav("sense_and_sensibility_01_austen_64kb-0880")).left(16000 * 2 * 3 / 2)
            + QByteArray(16000 * 2 / 2, '\0');
        QVERIFY2(!speech.isEmpty(), "the LibriVox test recordings are missing (Debian package pocketsphinx-testdata)");
        TextEntry entry;
        error = entry.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        TolkaApp app(desktop.environment());
        QVERIFY(app.start().isEmpty());
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput()));

        qint64 warmResident = 0;
        for (int round = 1; round <= rounds; ++round) {
            DictationDesktop::pressHotkey();
            QVERIFY2(app.waitForTrace("capture-started", round), qPrintable(app.errorOutput().right(4000)));
            QVERIFY(desktop.pulse().writePaced(speech));
            DictationDesktop::releaseHotkey();
            QVERIFY2(app.waitForTrace("clipboard-restored", round, 20s),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(app.errorOutput().right(4000))));
            if (round == warm)
                warmResident = app.residentKiB();
        }
        const qint64 finalResident = app.residentKiB();
        qInfo("resident memory: %lld KiB after %d dictations, %lld KiB after %d", warmResident, warm, finalResident,
              rounds);
        QVERIFY2(finalResident - warmResident < 5 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(finalResident - warmResident)));
        QVERIFY(!entry.finish().isEmpty());
    }
};

QTEST_GUILESS_MAIN(SoakTest)
#include "test_soak.moc"
