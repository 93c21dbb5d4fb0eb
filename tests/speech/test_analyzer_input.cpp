// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The analyzer's input stream: order, the end after every earlier buffer,
// yields after the end, and producers on other threads.

#include "speech/AnalyzerInputStream.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace tolka;
using namespace std::chrono_literals;

namespace {

// Packs the tag into the single sample of a one-frame buffer, so tagOf() can tell which buffer
// came out of the stream.
PcmBuffer bufferTagged(quint32 tag)
{
    PcmBuffer buffer(AudioFormat{16000, 1, SampleType::Int32, true}, 1);
    // The constructor's 1 is the capacity; the number of valid frames is set apart from it.
    buffer.setFrameLength(1);
    buffer.samples<qint32>()[0] = qint32(tag);
    return buffer;
}

qint32 tagOf(const PcmBuffer &buffer)
{
    return buffer.samples<qint32>()[0];
}

} // namespace

class AnalyzerInputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buffersArriveInOrderThenTheEnd()
    {
        AnalyzerInputStream stream;
        for (quint32 i = 0; i < 5; ++i)
            stream.yield(bufferTagged(i));
        stream.finish();
        stream.yield(bufferTagged(99)); // after the end: dropped
        stream.finish(); // twice: harmless

        PcmBuffer buffer;
        for (qint32 i = 0; i < 5; ++i) {
            // With a zero timeout next() cannot wait, so the buffers must still be there after
            // finish().
            QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::Buffer);
            QCOMPARE(tagOf(buffer), i);
        }
        // Had the late yield been queued, tag 99 would turn up here as a Buffer. Asking twice
        // shows that End stays.
        QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::End);
        QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::End);
        QVERIFY(!stream.tryNext());
    }

    void anEmptyOpenStreamTimesOut()
    {
        AnalyzerInputStream stream;
        PcmBuffer buffer;
        // The stream is still open, so the answer is TimedOut and not End. tryNext() gives no
        // value in either case.
        QCOMPARE(stream.next(buffer, 20ms), AnalyzerInputStream::Next::TimedOut);
        QVERIFY(!stream.tryNext());
    }

    void aWaitingConsumerWakesForAProducerOnAnotherThread()
    {
        AnalyzerInputStream stream;
        std::thread producer([&] {
            // Gives the consumer time to be inside next() before the buffer comes. The test also
            // holds if it is not.
            std::this_thread::sleep_for(30ms);
            stream.yield(bufferTagged(7));
        });
        PcmBuffer buffer;
        QCOMPARE(stream.next(buffer, 10s), AnalyzerInputStream::Next::Buffer);
        QCOMPARE(tagOf(buffer), 7);
        producer.join();
    }

    void aProducerWaitsForRoom_data()
    {
        QTest::addColumn<QString>("release");
        QTest::newRow("the consumer takes a buffer") << QStringLiteral("take");
        QTest::newRow("the stream ends") << QStringLiteral("finish");
        QTest::newRow("the consumer stops taking") << QStringLiteral("stop");
    }
    void aProducerWaitsForRoom()
    {
        QFETCH(QString, release);
        AnalyzerInputStream stream;
        // With a limit of 3, two queued buffers leave room and the third fills the queue.
        constexpr std::uint32_t limit = 3;
        // Below the limit there is room at once.
        for (quint32 i = 0; i < limit - 1; ++i)
            stream.yield(bufferTagged(i));
        // Called on the test's own thread: if two of three counted as full, the test would hang
        // here.
        stream.waitForRoom(limit);

        stream.yield(bufferTagged(limit - 1));
        std::atomic<bool> returned{false};
        std::thread producer([&] {
            stream.waitForRoom(limit);
            returned = true;
        });
        // Time for the producer to reach its wait. A slow start cannot fail the check below, it
        // only makes it weaker.
        std::this_thread::sleep_for(50ms);
        QVERIFY2(!returned, "the producer went on with the queue full");

        PcmBuffer buffer;
        if (release == QLatin1String("take"))
            QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::Buffer);
        else if (release == QLatin1String("finish"))
            stream.finish();
        else
            stream.stopTaking();
        // Polled before join(), which has no timeout of its own.
        QTRY_VERIFY_WITH_TIMEOUT(returned, 5000);
        producer.join();
        if (release == QLatin1String("stop")) {
            // What comes after the consumer has stopped is dropped.
            stream.yield(bufferTagged(99));
            // The three buffers queued before stopTaking() can still be taken. The next request
            // times out, which shows that tag 99 was dropped and that stopping did not end the
            // stream.
            for (quint32 i = 0; i < limit; ++i)
                QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::Buffer);
            QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::TimedOut);
        }
    }

    void concurrentProducersLoseNothing()
    {
        AnalyzerInputStream stream;
        constexpr quint32 perThread = 20000;
        std::vector<std::thread> producers;
        for (quint32 t = 0; t < 4; ++t) {
            // t is copied because the loop changes it while the threads start.
            producers.emplace_back([&stream, t] {
                for (quint32 i = 0; i < perThread; ++i)
                    stream.yield(bufferTagged(t * perThread + i));
            });
        }
        // -1 lies below tag 0, the first one of thread 0.
        std::vector<qint32> lastPerThread(4, -1);
        quint32 received = 0;
        PcmBuffer buffer;
        while (received < 4 * perThread) {
            QCOMPARE(stream.next(buffer, 10s), AnalyzerInputStream::Next::Buffer);
            const qint32 tag = tagOf(buffer);
            // Thread t sends tags from t * 20000 on, so tag 45000 belongs to thread 2.
            const int thread = tag / qint32(perThread);
            // Each producer's buffers keep their order.
            QVERIFY(tag > lastPerThread[thread]);
            lastPerThread[thread] = tag;
            ++received;
        }
        for (auto &producer : producers)
            producer.join();
        // Only after the joins, since a yield after the end is dropped.
        stream.finish();
        QCOMPARE(stream.next(buffer, 1s), AnalyzerInputStream::Next::End);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(AnalyzerInputTest)
#include "test_analyzer_input.moc"
