#include "platform/whisper/Kernels.h"

#include <oneapi/dnnl/dnnl.hpp>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <unordered_map>

namespace tolka::whisper {

namespace {

// Below this many elements a row loop runs on the calling thread: waking
// the team costs more than a decoding step's 384-wide rows.
constexpr int64_t parallelThreshold = 1 << 15;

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
    std::string implementation;
};

Kernels::Kernels(int threads) : m_runtime(std::make_unique<Runtime>())
{
    setThreads(threads);
}

Kernels::~Kernels() = default;

int Kernels::availableThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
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
    if (shape.bias)
        made->bias = dnnl::memory(bias, engine, nullptr);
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
    std::unordered_map<int, dnnl::memory> arguments{{DNNL_ARG_SRC, p.a}, {DNNL_ARG_WEIGHTS, p.b}, {DNNL_ARG_DST, p.c}};
    if (shape.bias) {
        p.bias.set_data_handle(const_cast<float *>(bias));
        arguments.emplace(DNNL_ARG_BIAS, p.bias);
    }
    p.matmul.execute(m_runtime->stream, arguments);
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
    constexpr float inverseRoot2 = float(1.0 / std::numbers::sqrt2);
#pragma omp parallel for num_threads(m_threads) schedule(static) if (n > parallelThreshold)
    for (int64_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * inverseRoot2));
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
        float *y = x + row * cols;
        const int64_t seen = causal ? std::clamp<int64_t>(cols - rows + 1 + row % rows, 0, cols) : cols;
        float highest = -std::numeric_limits<float>::infinity();
        for (int64_t i = 0; i < seen; ++i)
            highest = std::max(highest, y[i]);
        double sum = 0.0;
        for (int64_t i = 0; i < seen; ++i) {
            y[i] = std::exp(y[i] - highest);
            sum += y[i];
        }
        const float inverse = sum > 0.0 ? float(1.0 / sum) : 0.0f;
        for (int64_t i = 0; i < seen; ++i)
            y[i] *= inverse;
        for (int64_t i = seen; i < cols; ++i)
            y[i] = 0.0f;
    }
}

} // namespace tolka::whisper
