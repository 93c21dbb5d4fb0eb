// The analyzer's input stream: order, the end after every earlier buffer,
// yields after the end, and producers on other threads.

#include "speech/AnalyzerInputStream.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace tolka;
using namespace std::chrono_literals;

namespace {

PcmBuffer bufferTagged(quint32 tag)
{
    PcmBuffer buffer(AudioFormat{16000, 1, SampleType::Int32, true}, 1);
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
        stream.finish();                // twice: harmless

        PcmBuffer buffer;
        for (qint32 i = 0; i < 5; ++i) {
            QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::Buffer);
            QCOMPARE(tagOf(buffer), i);
        }
        QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::End);
        QCOMPARE(stream.next(buffer, 0ms), AnalyzerInputStream::Next::End);
        QVERIFY(!stream.tryNext());
    }

    void anEmptyOpenStreamTimesOut()
    {
        AnalyzerInputStream stream;
        PcmBuffer buffer;
        QCOMPARE(stream.next(buffer, 20ms), AnalyzerInputStream::Next::TimedOut);
        QVERIFY(!stream.tryNext());
    }

    void aWaitingConsumerWakesForAProducerOnAnotherThread()
    {
        AnalyzerInputStream stream;
        std::thread producer([&] {
            std::this_thread::sleep_for(30ms);
            stream.yield(bufferTagged(7));
        });
        PcmBuffer buffer;
        QCOMPARE(stream.next(buffer, 10s), AnalyzerInputStream::Next::Buffer);
        QCOMPARE(tagOf(buffer), 7);
        producer.join();
    }

    void concurrentProducersLoseNothing()
    {
        AnalyzerInputStream stream;
        constexpr quint32 perThread = 20000;
        std::vector<std::thread> producers;
        for (quint32 t = 0; t < 4; ++t) {
            producers.emplace_back([&stream, t] {
                for (quint32 i = 0; i < perThread; ++i)
                    stream.yield(bufferTagged(t * perThread + i));
            });
        }
        std::vector<qint32> lastPerThread(4, -1);
        quint32 received = 0;
        PcmBuffer buffer;
        while (received < 4 * perThread) {
            QCOMPARE(stream.next(buffer, 10s), AnalyzerInputStream::Next::Buffer);
            const qint32 tag = tagOf(buffer);
            const int thread = tag / qint32(perThread);
            // Each producer's buffers keep their order.
            QVERIFY(tag > lastPerThread[thread]);
            lastPerThread[thread] = tag;
            ++received;
        }
        for (auto &producer : producers)
            producer.join();
        stream.finish();
        QCOMPARE(stream.next(buffer, 1s), AnalyzerInputStream::Next::End);
    }
};

QTEST_GUILESS_MAIN(AnalyzerInputTest)
#include "test_analyzer_input.moc"
