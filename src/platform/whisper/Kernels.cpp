// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/Kernels.h"

#include <oneapi/dnnl/dnnl.hpp>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>

namespace tolka::whisper {

namespace {

// Below this many elements a row loop runs on the calling thread: waking
// the team costs more than a decoding step's 384-wide rows.
constexpr int64_t parallelThreshold = 1 << 15;

// The element-wise loops below are written for the compiler to turn into
// vector code: no calls into libm, no branches, and reductions that OpenMP's
// simd allows to be reordered. libm's expf and erff are scalar calls, and
// they were a third of the encoder's time. Each loop is also built for AVX2
// and picked when the CPU has it, since Debian's build targets the plain
// x86-64 baseline.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TOLKA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TOLKA_VECTOR_CLONES
#endif

// e^x for x in [-87, 88], within 1e-7 relative: x = n·ln 2 + r with
// |r| ≤ ln 2 / 2, e^r by its Taylor series to r^7, and 2^n written into the
// exponent bits.
[[gnu::always_inline]] inline float exponentialInRange(float x)
{
    constexpr float log2e = 1.44269504088896341f;
    constexpr float ln2High = 0.693359375f; // ln 2 in two parts, so n·ln2High is exact
    constexpr float ln2Low = -2.12194440e-4f;
    constexpr float round = 12582912.0f; // 1.5 · 2^23: adding it rounds to an integer
    const float n = (x * log2e + round) - round;
    const float r = (x - n * ln2High) - n * ln2Low;
    float p = 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    return p * std::bit_cast<float>((int32_t(n) + 127) << 23);
}

// e^x for x ≤ 0, taken at -87 below that (1.6e-38: nothing beside a sum of
// softmax terms). The cap goes through the bits, which grow with |x| for
// x ≤ 0: an integer minimum stays one instruction, where a float comparison
// becomes a branch, and a branch keeps the loop from becoming vector code.
[[gnu::always_inline]] inline float exponentialOfNonPositive(float x)
{
    return exponentialInRange(
        std::bit_cast<float>(std::min(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(-87.0f))));
}

// erf(x) within 6e-7, by Abramowitz and Stegun's 7.1.26 on |x| (1.5e-7 in
// exact arithmetic; the rest is float rounding); past |x| = 9, erf is 1 in
// float.
[[gnu::always_inline]] inline float errorFunction(float x)
{
    // |x| capped at 9 through its bits, as above: they order as the numbers
    // do for non-negative floats.
    const uint32_t bits = std::min(std::bit_cast<uint32_t>(x) & 0x7fffffffu, std::bit_cast<uint32_t>(9.0f));
    const float a = std::bit_cast<float>(bits);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    float p = 1.061405429f;
    p = p * t - 1.453152027f;
    p = p * t + 1.421413741f;
    p = p * t - 0.284496736f;
    p = p * t + 0.254829592f;
    const float magnitude = 1.0f - p * t * exponentialInRange(-a * a);
    return std::copysign(magnitude, x);
}

TOLKA_VECTOR_CLONES void geluRange(float *x, int64_t n)
{
    constexpr float inverseRoot2 = float(1.0 / std::numbers::sqrt2);
#pragma omp simd
    for (int64_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + errorFunction(x[i] * inverseRoot2));
}

// One row of softmax over its first seen entries; the rest become 0.
TOLKA_VECTOR_CLONES void softmaxRow(float *y, int64_t seen, int64_t cols)
{
    float top = -std::numeric_limits<float>::max();
#pragma omp simd reduction(max : top)
    for (int64_t i = 0; i < seen; ++i)
        top = std::max(top, y[i]);
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int64_t i = 0; i < seen; ++i) {
        y[i] = exponentialOfNonPositive(y[i] - top);
        sum += y[i];
    }
    const float inverse = sum > 0.0f ? 1.0f / sum : 0.0f;
    for (int64_t i = 0; i < seen; ++i)
        y[i] *= inverse;
    for (int64_t i = seen; i < cols; ++i)
        y[i] = 0.0f;
}

dnnl::memory::desc describe(int64_t batch, int64_t rows, int64_t cols, const Strides &strides)
{
    return dnnl::memory::desc({batch, rows, cols}, dnnl::memory::data_type::f32, {strides[0], strides[1], strides[2]});
}

} // namespace

struct Kernels::Runtime {
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
};

struct Kernels::Primitive {
    dnnl::matmul matmul;
    dnnl::memory a, b, c, bias;
    std::unordered_map<int, dnnl::memory> arguments;
    std::string implementation;
};

Kernels::Kernels(int threads) : m_runtime(std::make_unique<Runtime>())
{
    setThreads(threads);
}

Kernels::~Kernels() = default;

// The processors this process may run on (its affinity mask, as taskset or
// a container sets it), not every core the machine has.
int Kernels::availableThreads()
{
    return std::max(1, omp_get_num_procs());
}

int Kernels::defaultThreads()
{
    return std::min(4, availableThreads());
}

void Kernels::setThreads(int threads)
{
    const int bounded = std::clamp(threads, 1, availableThreads());
    if (bounded != m_threads)
        m_primitives.clear();
    m_threads = bounded;
}

void Kernels::bindThreads() const
{
    if (omp_get_max_threads() != m_threads)
        omp_set_num_threads(m_threads);
}

Kernels::Primitive &Kernels::primitive(const MatmulShape &shape)
{
    auto found = m_primitives.find(shape);
    if (found != m_primitives.end())
        return *found->second;

    const auto &engine = m_runtime->engine;
    const auto a = describe(shape.batch, shape.m, shape.k, shape.a);
    const auto b = describe(shape.batch, shape.k, shape.n, shape.b);
    const auto c = describe(shape.batch, shape.m, shape.n, shape.c);
    const dnnl::memory::desc bias({1, 1, shape.n}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::abc);
    dnnl::primitive_attr attributes;
    if (shape.scale != 1.0f)
        attributes.set_output_scales(0, {shape.scale});
    const auto description = shape.bias ? dnnl::matmul::desc(a, b, bias, c) : dnnl::matmul::desc(a, b, c);
    const dnnl::matmul::primitive_desc plan(description, attributes, engine);

    auto made = std::make_unique<Primitive>();
    made->matmul = dnnl::matmul(plan);
    made->implementation = plan.impl_info_str();
    // The handles are set before every execution; the memory objects only
    // carry the descriptors.
    made->a = dnnl::memory(a, engine, nullptr);
    made->b = dnnl::memory(b, engine, nullptr);
    made->c = dnnl::memory(c, engine, nullptr);
    made->arguments = {{DNNL_ARG_SRC, made->a}, {DNNL_ARG_WEIGHTS, made->b}, {DNNL_ARG_DST, made->c}};
    if (shape.bias) {
        made->bias = dnnl::memory(bias, engine, nullptr);
        made->arguments.emplace(DNNL_ARG_BIAS, made->bias);
    }
    return *m_primitives.emplace(shape, std::move(made)).first->second;
}

void Kernels::matmul(const MatmulShape &shape, const float *a, const float *b, float *c, const float *bias)
{
    bindThreads();
    Primitive &p = primitive(shape);
    // oneDNN takes every handle as void *; it only writes the destination.
    p.a.set_data_handle(const_cast<float *>(a));
    p.b.set_data_handle(const_cast<float *>(b));
    p.c.set_data_handle(c);
    if (shape.bias)
        p.bias.set_data_handle(const_cast<float *>(bias));
    p.matmul.execute(m_runtime->stream, p.arguments);
    m_runtime->stream.wait();
}

const char *Kernels::implementation(const MatmulShape &shape)
{
    bindThreads();
    return primitive(shape).implementation.c_str();
}

void Kernels::linear(const float *in, int64_t rows, int64_t inputs, const float *weight, const float *bias,
                     int64_t outputs, float *out)
{
    MatmulShape shape;
    shape.m = rows;
    shape.k = inputs;
    shape.n = outputs;
    shape.a = {rows * inputs, inputs, 1};
    // weight[o][i] is element (i, o) of the k × n operand: a transposed view.
    shape.b = {inputs * outputs, 1, inputs};
    shape.c = {rows * outputs, outputs, 1};
    shape.bias = bias != nullptr;
    matmul(shape, in, weight, out, bias);
}

int64_t Kernels::conv1dOutputLength(int64_t length, int kernel, int stride, int padding)
{
    return (length + 2 * padding - kernel) / stride + 1;
}

void Kernels::conv1d(const float *in, int64_t channels, int64_t length, int64_t channelStride, int64_t timeStride,
                     const float *weight, const float *bias, int64_t outChannels, int kernel, int stride, int padding,
                     std::span<float> columns, float *out)
{
    const int64_t outLength = conv1dOutputLength(length, kernel, stride, padding);
    const int64_t width = channels * kernel;
    if (outLength <= 0 || int64_t(columns.size()) < outLength * width)
        return;
    // Row t of the columns holds the window the output at t sees, ordered
    // channel-major as the weight [out][channel][tap] is stored, so the
    // weight is read in place as [outChannels × channels·kernel].
    bindThreads();
    float *cols = columns.data();
#pragma omp parallel for num_threads(m_threads) schedule(static) if (outLength * width > parallelThreshold)
    for (int64_t t = 0; t < outLength; ++t) {
        float *row = cols + t * width;
        for (int64_t c = 0; c < channels; ++c) {
            for (int tap = 0; tap < kernel; ++tap) {
                const int64_t source = t * stride + tap - padding;
                row[c * kernel + tap] =
                    source >= 0 && source < length ? in[c * channelStride + source * timeStride] : 0.0f;
            }
        }
    }
    linear(cols, outLength, width, weight, bias, outChannels, out);
}

void Kernels::layerNorm(const float *in, int64_t rows, int64_t cols, const float *gamma, const float *beta, float *out)
{
    bindThreads();
#pragma omp parallel for num_threads(m_threads) schedule(static) if (rows * cols > parallelThreshold)
    for (int64_t r = 0; r < rows; ++r) {
        const float *x = in + r * cols;
        float *y = out + r * cols;
        // Two passes in double: the mean first, then the spread around it,
        // which keeps a large common offset from cancelling the variance.
        double sum = 0.0;
        for (int64_t i = 0; i < cols; ++i)
            sum += x[i];
        const double mean = sum / double(cols);
        double squares = 0.0;
        for (int64_t i = 0; i < cols; ++i) {
            const double centred = x[i] - mean;
            squares += centred * centred;
        }
        const float scale = float(1.0 / std::sqrt(squares / double(cols) + layerNormEpsilon));
        const float offset = float(mean);
        for (int64_t i = 0; i < cols; ++i)
            y[i] = (x[i] - offset) * scale * gamma[i] + beta[i];
    }
}

void Kernels::gelu(float *x, std::size_t count)
{
    bindThreads();
    const auto n = int64_t(count);
    // In blocks, so each thread runs the vector loop over a long stretch.
    constexpr int64_t block = 4096;
    const int64_t blocks = (n + block - 1) / block;
#pragma omp parallel for num_threads(m_threads) schedule(static) if (n > parallelThreshold)
    for (int64_t b = 0; b < blocks; ++b)
        geluRange(x + b * block, std::min(block, n - b * block));
}

void Kernels::addInPlace(float *x, const float *y, std::size_t count)
{
    bindThreads();
    const auto n = int64_t(count);
#pragma omp parallel for num_threads(m_threads) schedule(static) if (n > parallelThreshold)
    for (int64_t i = 0; i < n; ++i)
        x[i] += y[i];
}

void Kernels::softmax(float *x, int64_t matrices, int64_t rows, int64_t cols, bool causal)
{
    bindThreads();
    const int64_t total = matrices * rows;
#pragma omp parallel for num_threads(m_threads) schedule(static) if (total * cols > parallelThreshold)
    for (int64_t row = 0; row < total; ++row) {
        const int64_t seen = causal ? std::clamp<int64_t>(cols - rows + 1 + row % rows, 0, cols) : cols;
        softmaxRow(x + row * cols, seen, cols);
    }
}

} // namespace tolka::whisper
