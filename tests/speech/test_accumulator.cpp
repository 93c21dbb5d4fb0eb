// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// How volatile and final results build the live and the final text.

#include "speech/TranscriptAccumulator.h"

#include <QTest>

using tolka::TranscriptAccumulator;

namespace {

// "t1" is volatile, "t3!" is final.
struct Step {
    // Holds the result without its "!" marker, so "t3!" is stored as "t3".
    QString text;
    bool isFinal;
};

// Only the last character decides, and only one "!" is chopped. So "!" becomes an empty final and
// "" an empty volatile, which lets a row script both edge cases.
QList<Step> steps(const QStringList &script)
{
    QList<Step> result;
    for (const QString &item : script) {
        if (item.endsWith(QLatin1Char('!')))
            result.append({item.chopped(1), true});
        else
            result.append({item, false});
    }
    return result;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", so the two
// names must stay in step.
class AccumulatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accumulates_data()
    {
        // Column names are looked up as strings at run time, so they and their types must match
        // the QFETCH and QTEST uses in accumulates().
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QStringList>("combinedAfterEach");
        QTest::addColumn<QString>("finalized");

        // A volatile replaces the one before it, and a final replaces the pending volatile: t2
        // ousts t1, t3 ousts t2, then t5 takes the place of t4 after "t3 ".
        QTest::newRow("volatile, volatile, final, volatile, final")
            << QStringList{"t1", "t2", "t3!", "t4", "t5!"} << QStringList{"t1", "t2", "t3", "t3 t4", "t3 t5"}
            << "t3 t5";
        QTest::newRow("a first final gets no leading space") << QStringList{"one!"} << QStringList{"one"} << "one";
        QTest::newRow("two finals are one space apart")
            << QStringList{"one!", "two!"} << QStringList{"one", "one two"} << "one two";
        // The separator depends on the text already finalized, not on the new piece: "one" + " " +
        // "" gives "one ".
        QTest::newRow("an empty final after text leaves a trailing space")
            << QStringList{"one!", "!"} << QStringList{"one", "one "} << "one ";
        QTest::newRow("an empty final first adds nothing")
            << QStringList{"!", "one!"} << QStringList{"", "one"} << "one";
        // Unlike an empty final, an empty volatile adds no separator, so "one uh" falls back to
        // "one".
        QTest::newRow("an empty volatile drops the provisional words")
            << QStringList{"one!", "uh", ""} << QStringList{"one", "one uh", "one"} << "one";
        // Neither item ends in "!", so "x" replaces the blank and the finalized text stays empty.
        QTest::newRow("whitespace is content") << QStringList{" ", "x"} << QStringList{" ", "x"} << "";
        QTest::newRow("a volatile that never became final stays in the combined text")
            << QStringList{"one!", "two"} << QStringList{"one", "one two"} << "one";
        QTest::newRow("nothing at all") << QStringList{""} << QStringList{""} << "";
    }

    void accumulates()
    {
        QFETCH(QStringList, results);
        QFETCH(QStringList, combinedAfterEach);
        TranscriptAccumulator transcript;
        QStringList combined;
        // One combined text is recorded per result, so a row needs as many expected entries as
        // results.
        for (const Step &step : steps(results)) {
            transcript.apply(step.text, step.isFinal);
            combined.append(transcript.combinedText());
        }
        QCOMPARE(combined, combinedAfterEach);
        QTEST(transcript.finalizedText, "finalized");
    }

    // What the transcription service is told: the final text committed, the
    // provisional rest tentative, the two making the combined text.
    void snapshotSplitsCommittedFromTentative_data()
    {
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QString>("committed");
        QTest::addColumn<QString>("tentative");
        QTest::newRow("only provisional") << QStringList{"t1"} << ""
                                          << "t1";
        // Since " t4" carries the space, "t3" stays unchanged when provisional words follow.
        QTest::newRow("final, then provisional: the space goes with the provisional")
            << QStringList{"t3!", "t4"} << "t3"
            << " t4";
        QTest::newRow("only final") << QStringList{"t3!"} << "t3"
                                    << "";
        // With an empty list apply() is never called, so this covers the snapshot of a fresh
        // accumulator.
        QTest::newRow("nothing") << QStringList{} << ""
                                 << "";
    }

    void snapshotSplitsCommittedFromTentative()
    {
        QFETCH(QStringList, results);
        TranscriptAccumulator transcript;
        for (const Step &step : steps(results))
            transcript.apply(step.text, step.isFinal);
        const tolka::TranscriptSnapshot snapshot = transcript.snapshot();
        QTEST(snapshot.committed, "committed");
        QTEST(snapshot.tentative, "tentative");
        QCOMPARE(snapshot.text(), transcript.combinedText());
    }

    void startsEmpty()
    {
        const TranscriptAccumulator transcript;
        QVERIFY(transcript.finalizedText.isEmpty());
        QVERIFY(transcript.volatileText.isEmpty());
        QVERIFY(transcript.combinedText().isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(AccumulatorTest)
#include "test_accumulator.moc"
