// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The engine's kernels against naive loops in double, on small random cases
// whose sizes are not multiples of the vector width, so a kernel that drops
// a tail, misreads a stride or transposes a weight the wrong way is caught.

#include "platform/whisper/Kernels.h"

#include <QTest>

#include <omp.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace tolka::whisper;

namespace {

// The fixed seed makes a case repeat exactly from run to run. The call sites pass different seeds,
// so no two buffers of one test hold the same values, and a kernel that reads one in place of
// another gives a visible difference.
std::vector<float> randomValues(std::size_t count, unsigned seed, float low = -1.0f, float high = 1.0f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(low, high);
    std::vector<float> values(count);
    for (float &v : values)
        v = uniform(generator);
    return values;
}

// Fails the test at the first element that is off by more than the
// tolerance, relative to the size of the expected value.
void compareValues(const std::vector<float> &got, const std::vector<double> &want, double tolerance = 1e-4)
{
    // Both macros return from this helper alone: the size check keeps got[i] within bounds below,
    // while the calling test goes on after a mismatch, already marked as failed.
    QCOMPARE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The 1 + |want| makes the bound absolute near zero and relative for large values. With
        // the default tolerance, a want of 0 allows 0.0001 and a want of 1000 allows about 0.1.
        if (std::abs(double(got[i]) - want[i]) > tolerance * (1.0 + std::abs(want[i])))
            QFAIL(qPrintable(QStringLiteral("element %1: got %2, want %3").arg(i).arg(got[i]).arg(want[i])));
    }
}

} // namespace

// Qt Test runs each slot once per row that its _data twin declares, and QFETCH reads the row's
// columns by name and type. Each test makes its own Kernels, so thread counts and kept primitives
// do not carry over from one row to the next.
class TestWhisperKernels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linear_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<bool>("bias");
        QTest::addColumn<int>("threads");
        QTest::newRow("one row, as a decoding step") << 1 << 37 << 29 << true << 2;
        QTest::newRow("odd sizes, no bias, as k_proj") << 7 << 13 << 9 << false << 1;
        // 67, 33 and 65 each lie just past a power of two, so splitting by 32 or 64 leaves a short
        // remainder in every dimension.
        QTest::newRow("rows past a block, four threads") << 67 << 33 << 65 << true << 4;
        QTest::newRow("wide output, as the logits") << 3 << 24 << 1031 << false << 3;
    }
    // Expected values are in · weightᵀ plus the bias, summed in double. The kernel runs twice with
    // the same shape and weights but different input, so a result that depends on the first input
    // being kept shows up in the second run.
    void linear()
    {
        QFETCH(int, rows);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(bool, bias);
        QFETCH(int, threads);
        const auto in = randomValues(std::size_t(rows) * inputs, 1);
        // Row o holds the weights of output o: with 13 inputs, output 2 starts at element 26. A
        // transposed reading covers the same number of elements, so only the values give it away.
        const auto weight = randomValues(std::size_t(outputs) * inputs, 2); // [outputs][inputs]
        const auto offsets = randomValues(std::size_t(outputs), 3);
        std::vector<double> want(std::size_t(rows) * outputs);
        for (int r = 0; r < rows; ++r)
            for (int o = 0; o < outputs; ++o) {
                // Without a bias the kernel gets a null pointer rather than zeros, so that form of
                // the call is covered too.
                double sum = bias ? offsets[o] : 0.0;
                for (int i = 0; i < inputs; ++i)
                    sum += double(in[r * inputs + i]) * weight[o * inputs + i];
                want[r * outputs + o] = sum;
            }
        Kernels kernels(threads);
        std::vector<float> got(want.size(), std::nanf(""));
        kernels.linear(in.data(), rows, inputs, weight.data(), bias ? offsets.data() : nullptr, outputs, got.data());
        compareValues(got, want);
        // A second run goes through the kept primitive, with other data.
        const auto in2 = randomValues(in.size(), 4);
        kernels.linear(in2.data(), rows, inputs, weight.data(), bias ? offsets.data() : nullptr, outputs, got.data());
        // The second run is checked on its last row alone, the one furthest from the start of both
        // buffers. In the one-row case that is the whole output.
        for (int o = 0; o < outputs; ++o) {
            double sum = bias ? offsets[o] : 0.0;
            for (int i = 0; i < inputs; ++i)
                sum += double(in2[(rows - 1) * inputs + i]) * weight[o * inputs + i];
            QVERIFY(std::abs(got[(rows - 1) * outputs + o] - sum) < 1e-4 * (1 + std::abs(sum)));
        }
    }

    // Attention's two products over heads laid side by side in [rows, d]:
    // scores = scale · q kᵀ per head, then context = scores · v per head
    // written back into [rows, d].
    void attentionProducts_data()
    {
        QTest::addColumn<int>("heads");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("headDim");
        QTest::newRow("one query over a cache, as a decoding step") << 3 << 1 << 11 << 8;
        QTest::newRow("a prompt over itself") << 2 << 5 << 5 << 7;
        QTest::newRow("queries over more keys, odd head size") << 4 << 9 << 23 << 13;
    }
    // Checks the two matmul calls one after the other, with no softmax between them. The shapes
    // describe heads by strides into shared [rows, d] buffers, so the loops here and the stride
    // triples below must address the same elements.
    void attentionProducts()
    {
        QFETCH(int, heads);
        QFETCH(int, rows);
        QFETCH(int, keys);
        QFETCH(int, headDim);
        // Head h owns columns h · headDim up to (h + 1) · headDim of each row. With 4 heads of 13,
        // d is 52 and head 2 starts at column 26.
        const int d = heads * headDim;
        const float scale = 1.0f / std::sqrt(float(headDim));
        const auto q = randomValues(std::size_t(rows) * d, 5);
        const auto k = randomValues(std::size_t(keys) * d, 6);
        const auto v = randomValues(std::size_t(keys) * d, 7);

        std::vector<double> wantScores(std::size_t(heads) * rows * keys);
        for (int h = 0; h < heads; ++h)
            for (int r = 0; r < rows; ++r)
                for (int j = 0; j < keys; ++j) {
                    double sum = 0;
                    for (int e = 0; e < headDim; ++e)
                        sum += double(q[r * d + h * headDim + e]) * k[j * d + h * headDim + e];
                    // Scores are packed as [heads][rows][keys]. With 9 rows and 23 keys, head 2,
                    // row 1 starts at (2 · 9 + 1) · 23 = 437.
                    wantScores[(h * rows + r) * keys + j] = sum * scale;
                }

        Kernels kernels(2);
        MatmulShape scores;
        scores.batch = heads;
        scores.m = rows;
        scores.n = keys;
        scores.k = headDim;
        // A triple holds the step to the next head, the next row and the next column. In q the
        // heads lie headDim apart within a row, and the rows lie d apart.
        scores.a = {headDim, d, 1};
        // The last two steps are swapped against q, which makes this operand kᵀ. With 2 heads of
        // 7, element e of key j in head h is at 7h + e + 14j, the address the loop above uses.
        scores.b = {headDim, 1, d};
        // The cast makes the product of rows and keys a 64-bit one before it becomes the step
        // between heads.
        scores.c = {int64_t(rows) * keys, keys, 1};
        scores.scale = scale;
        std::vector<float> gotScores(wantScores.size());
        kernels.matmul(scores, q.data(), k.data(), gotScores.data());
        compareValues(gotScores, wantScores);

        std::vector<double> wantContext(std::size_t(rows) * d);
        for (int h = 0; h < heads; ++h)
            for (int r = 0; r < rows; ++r)
                for (int e = 0; e < headDim; ++e) {
                    double sum = 0;
                    // The expected context is built from the kernel's own scores, not from
                    // wantScores, so rounding in the first product does not count against the
                    // second.
                    for (int j = 0; j < keys; ++j)
                        sum += double(gotScores[(h * rows + r) * keys + j]) * v[j * d + h * headDim + e];
                    wantContext[r * d + h * headDim + e] = sum;
                }
        // The scale is left at its default, and the expected sums carry no factor, so this
        // comparison holds only while that default is one.
        MatmulShape context;
        context.batch = heads;
        context.m = rows;
        context.n = headDim;
        context.k = keys;
        // The same strides as the output of the first product, so its buffer goes in as it stands.
        context.a = {int64_t(rows) * keys, keys, 1};
        // Here v is read as [keys][headDim], untransposed, unlike k above.
        context.b = {headDim, d, 1};
        context.c = {headDim, d, 1};
        std::vector<float> gotContext(wantContext.size(), std::nanf(""));
        kernels.matmul(context, gotScores.data(), v.data(), gotContext.data());
        compareValues(gotContext, wantContext);
    }

    void conv1d_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("outChannels");
        QTest::addColumn<int>("stride");
        QTest::addColumn<bool>("timeMajor");
        // conv1 reads the log-mel mel-major; conv2 reads conv1's output,
        // which is time-major.
        QTest::newRow("conv1: channel-major input, stride 1") << 5 << 11 << 7 << 1 << false;
        // 12 frames give (12 + 2 - 3) / 2 + 1 = 6 outputs. The last one reads frames 9, 10 and 11,
        // so the padding on the right goes unused, whereas 13 frames give 7 outputs and the last
        // does reach it.
        QTest::newRow("conv2: time-major input, stride 2, even length") << 6 << 12 << 9 << 2 << true;
        QTest::newRow("stride 2, odd length") << 3 << 13 << 4 << 2 << true;
        // With one frame, the first and last taps both fall on padding and the middle one alone
        // meets data.
        QTest::newRow("a single frame") << 4 << 1 << 3 << 1 << false;
    }
    // The input layout is given by two strides, while the output is time-major in both cases,
    // which is the layout the conv2 case takes as its input.
    void conv1d()
    {
        QFETCH(int, channels);
        QFETCH(int, length);
        QFETCH(int, outChannels);
        QFETCH(int, stride);
        QFETCH(bool, timeMajor);
        // At stride 1 this pair keeps the length: 11 frames in, 11 out.
        constexpr int kernel = 3, padding = 1;
        const auto in = randomValues(std::size_t(channels) * length, 8);
        const auto weight = randomValues(std::size_t(outChannels) * channels * kernel, 9);
        const auto bias = randomValues(std::size_t(outChannels), 10);
        // Channel c at time s is at c · length + s when channel-major and at s · channels + c when
        // time-major. With 6 channels, channel 2 at time 3 is element 20 of the time-major buffer.
        const int64_t channelStride = timeMajor ? 1 : length;
        const int64_t timeStride = timeMajor ? channels : 1;
        const int64_t outLength = Kernels::conv1dOutputLength(length, kernel, stride, padding);
        QCOMPARE(outLength, int64_t((length + 2 * padding - kernel) / stride + 1));

        std::vector<double> want(std::size_t(outLength) * outChannels);
        for (int64_t t = 0; t < outLength; ++t)
            for (int o = 0; o < outChannels; ++o) {
                double sum = bias[o];
                for (int c = 0; c < channels; ++c)
                    for (int tap = 0; tap < kernel; ++tap) {
                        // At t = 0 the first tap gives s = -1. Positions outside the input count
                        // as zero, so the check below skips them instead of reading out of bounds.
                        const int64_t s = t * stride + tap - padding;
                        if (s >= 0 && s < length)
                            sum += double(weight[(o * channels + c) * kernel + tap])
                                * in[c * channelStride + s * timeStride];
                    }
                want[t * outChannels + o] = sum;
            }
        Kernels kernels(2);
        // Scratch space owned by the caller, with room for one patch of channels by kernel values
        // per output step: 6 · 6 · 3 = 108 floats in the conv2 case.
        std::vector<float> columns(std::size_t(outLength) * channels * kernel, std::nanf(""));
        std::vector<float> got(want.size(), std::nanf(""));
        kernels.conv1d(in.data(), channels, length, channelStride, timeStride, weight.data(), bias.data(), outChannels,
                       kernel, stride, padding, columns, got.data());
        compareValues(got, want);
    }

    void layerNorm_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<float>("offset");
        QTest::newRow("one row") << 1 << 19 << 0.0f;
        QTest::newRow("rows of odd width") << 5 << 37 << 0.0f;
        // Around 1000 the squares are near 1e6, where floats are 0.0625 apart, while the variance
        // here is about 1/3. Subtracting the squared mean from the mean of squares would lose most
        // of it.
        QTest::newRow("a large common offset, which a one-pass variance loses") << 3 << 64 << 1000.0f;
        QTest::newRow("enough rows for the team") << 129 << 385 << 0.5f;
    }
    // Normalises each row by its own mean and variance, then applies gamma and beta per column.
    // The kernel runs once into a separate buffer and once onto its own input.
    void layerNorm()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(float, offset);
        auto x = randomValues(std::size_t(rows) * cols, 11);
        for (float &v : x)
            v += offset;
        const auto gamma = randomValues(std::size_t(cols), 12, 0.5f, 1.5f);
        const auto beta = randomValues(std::size_t(cols), 13);
        std::vector<double> want(x.size());
        for (int r = 0; r < rows; ++r) {
            double mean = 0, variance = 0;
            for (int i = 0; i < cols; ++i)
                mean += x[r * cols + i];
            mean /= cols;
            for (int i = 0; i < cols; ++i)
                variance += (x[r * cols + i] - mean) * (x[r * cols + i] - mean);
            // The variance divides by cols, not cols - 1. At a width of 19 the two differ by more
            // than 5 percent, well beyond the tolerance.
            variance /= cols;
            // The 1e-5 belongs inside the square root, added to the variance, and must match the
            // epsilon the kernel uses.
            for (int i = 0; i < cols; ++i)
                want[r * cols + i] = (x[r * cols + i] - mean) / std::sqrt(variance + 1e-5) * gamma[i] + beta[i];
        }
        Kernels kernels(4);
        std::vector<float> got(x.size());
        kernels.layerNorm(x.data(), rows, cols, gamma.data(), beta.data(), got.data());
        compareValues(got, want, 1e-3);
        // In place, as the model applies it where it can.
        kernels.layerNorm(x.data(), rows, cols, gamma.data(), beta.data(), x.data());
        // x now holds the result, and want was computed from it before either call, so it still
        // describes the original input.
        compareValues(x, want, 1e-3);
    }

    void gelu_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("range");
        QTest::newRow("a few values") << 13 << 3.0f;
        QTest::newRow("large values, where the tail matters") << 41 << 12.0f;
        QTest::newRow("enough for the team") << 70001 << 5.0f;
    }
    // The exact form is x times the normal distribution function: 1 gives about 0.8413. The kernel
    // overwrites x, so the expected values have to be taken first.
    void gelu()
    {
        QFETCH(int, count);
        QFETCH(float, range);
        auto x = randomValues(std::size_t(count), 14, -range, range);
        std::vector<double> want(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            want[i] = 0.5 * x[i] * (1.0 + std::erf(double(x[i]) / std::sqrt(2.0)));
        // The tanh approximation is off by up to about 1e-3 near ±2, so this
        // tolerance tells the exact GELU from it.
        Kernels kernels(3);
        kernels.gelu(x.data(), x.size());
        compareValues(x, want, 1e-5);
    }

    void softmax_data()
    {
        QTest::addColumn<int>("matrices");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<bool>("causal");
        QTest::newRow("one row") << 1 << 1 << 17 << false;
        QTest::newRow("heads of rows") << 3 << 4 << 9 << false;
        QTest::newRow("causal, a prompt over itself") << 2 << 6 << 6 << true;
        QTest::newRow("causal, new rows after a cache") << 3 << 3 << 10 << true;
        QTest::newRow("causal, one step after a cache") << 4 << 1 << 12 << true;
        QTest::newRow("enough for the team") << 6 << 150 << 151 << false;
    }
    // Each row of each matrix is normalised by itself. In the causal case a row gives weight to
    // the columns it may see and exactly zero to the later ones.
    void softmax()
    {
        QFETCH(int, matrices);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(bool, causal);
        // Scores far from zero: a softmax that skips the shift by the
        // maximum overflows.
        auto x = randomValues(std::size_t(matrices) * rows * cols, 15, -100.0f, 100.0f);
        std::vector<double> want(x.size());
        for (int m = 0; m < matrices; ++m)
            for (int r = 0; r < rows; ++r) {
                // The rows are the last ones of a longer sequence, so cols - rows columns come
                // from the cache. With 3 rows and 10 columns, the rows see 8, 9 and 10 columns;
                // with 6 by 6 the first row sees only itself.
                const int seen = causal ? cols - rows + 1 + r : cols;
                const float *row = x.data() + (std::size_t(m) * rows + r) * cols;
                double highest = -1e300, sum = 0;
                // The maximum is taken over the visible scores only. A hidden score may lie nearly
                // 200 higher, and shifting by it would underflow all visible terms to zero in
                // float.
                for (int i = 0; i < seen; ++i)
                    highest = std::max(highest, double(row[i]));
                for (int i = 0; i < seen; ++i)
                    sum += std::exp(row[i] - highest);
                for (int i = 0; i < cols; ++i)
                    want[(std::size_t(m) * rows + r) * cols + i] = i < seen ? std::exp(row[i] - highest) / sum : 0.0;
            }
        Kernels kernels(4);
        kernels.softmax(x.data(), matrices, rows, cols, causal);
        compareValues(x, want, 1e-5);
    }

    void addInPlace_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("odd length") << 31;
        QTest::newRow("enough for the team") << 100003;
    }
    // One float addition rounds once. The sums stay within ±2, so the error is at most about 6e-8,
    // and the bound can be far tighter than for the kernels that accumulate.
    void addInPlace()
    {
        QFETCH(int, count);
        auto x = randomValues(std::size_t(count), 16);
        const auto y = randomValues(std::size_t(count), 17);
        std::vector<double> want(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            want[i] = double(x[i]) + y[i];
        Kernels kernels(2);
        kernels.addInPlace(x.data(), y.data(), x.size());
        compareValues(x, want, 1e-6);
    }

    void threadsAreBounded_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("given");
        QTest::newRow("none asked: one") << 0 << 1;
        QTest::newRow("negative: one") << -3 << 1;
        QTest::newRow("one") << 1 << 1;
        // The expected count is read from the machine that runs the test, so the row does not
        // depend on a particular number of cores.
        QTest::newRow("more than the machine has: all it has") << 100000 << Kernels::availableThreads();
    }
    void threadsAreBounded()
    {
        QFETCH(int, asked);
        QFETCH(int, given);
        // Starts from two threads, so a request for one is a real change and not the state the
        // object began with.
        Kernels kernels(2);
        kernels.setThreads(asked);
        QCOMPARE(kernels.threads(), given);
        QVERIFY(Kernels::defaultThreads() >= 1 && Kernels::defaultThreads() <= 4);
        // The product still holds after the primitives were made again.
        const std::vector<float> in{1, 2, 3}, weight{1, 0, 0, 0, 1, 1}; // [2][3]
        std::vector<float> out(2);
        kernels.linear(in.data(), 1, 3, weight.data(), nullptr, 2, out.data());
        // The first weight row picks out 1 and the second adds 2 + 3. Small whole numbers are
        // exact in float, so no tolerance of our own is needed.
        QCOMPARE(out[0], 1.0f);
        QCOMPARE(out[1], 5.0f);
    }

    // OpenMP keeps the team size per thread, and the recognizer runs on a
    // worker thread that never called setThreads(): the bound must hold
    // there too, not OpenMP's default of every core.
    void threadsBoundOnAnotherThread_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void threadsBoundOnAnotherThread()
    {
        QFETCH(int, threads);
        Kernels kernels(threads);
        const std::vector<float> in(64 * 64, 1.0f), weight(64 * 64, 1.0f);
        std::vector<float> out(64 * 64);
        // Written on the worker and read here only after join(), which orders the two accesses.
        int seen = 0;
        std::thread worker([&] {
            // Sets this thread's own team size to the maximum first, so the bound can hold below
            // only if the kernel calls lower it on the thread they run on.
            omp_set_num_threads(Kernels::availableThreads());
            kernels.linear(in.data(), 64, 64, weight.data(), nullptr, 64, out.data());
            kernels.gelu(out.data(), out.size());
#pragma omp parallel
            {
#pragma omp single
                // A plain parallel region after the kernels shows the team size they left behind,
                // and single lets one member alone write it.
                seen = omp_get_num_threads();
            }
        });
        worker.join();
        // On a machine with one core, the row asking for two expects one.
        QCOMPARE(seen, std::min(threads, Kernels::availableThreads()));
        // 64 products of ones sum to 64, and GELU leaves that unchanged because erf has reached 1
        // there.
        QCOMPARE(out[0], 64.0f);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWhisperKernels)
#include "test_whisper_kernels.moc"
