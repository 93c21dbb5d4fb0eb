// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The numerical kernels the whisper engine is built from, on the CPU.
//
// Every matrix product goes through oneDNN: one engine and one stream, and a
// matmul primitive made once per shape (the operands' sizes, strides, bias
// and scale) and kept, so a decoding step only executes primitives it made
// before. Weights are read as the hub stores them, [outputs, inputs], through
// a transposed memory descriptor, never copied.
//
// The element-wise kernels (layer norm, GELU, softmax, add, im2col for the
// convolution) are our own loops over rows.
//
// Threads live here alone. Debian's oneDNN runs on OpenMP, so the bound is
// OpenMP's: setThreads() gives the team size both for oneDNN's primitives and
// for our own row loops, and it is applied to the calling thread before each
// kernel, because OpenMP keeps the team size per thread and the model may run
// on a worker thread that never called setThreads(). No kernel runs inside
// another's parallel region, so teams never nest.
//
// One Kernels is used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

namespace tolka::whisper {

// One operand of a batched matrix product: element (b, i, j) of the matrix is
// data[b * strides[0] + i * strides[1] + j * strides[2]].
using Strides = std::array<int64_t, 3>;

// C[b] = scale · A[b] · B[b] (+ bias), for b < batch, with A[b] m × k,
// B[b] k × n and C[b] m × n, each laid out by its strides. The bias, when
// there is one, is n floats added to every row.
struct MatmulShape {
    int64_t batch = 1;
    int64_t m = 0, n = 0, k = 0;
    Strides a{}, b{}, c{};
    bool bias = false;
    float scale = 1.0f;

    auto operator<=>(const MatmulShape &) const = default;
};

class Kernels {
public:
    static constexpr float layerNormEpsilon = 1e-5f;

    // Threads from the default: the processors this process may use, at
    // most 4, as a dictation runs beside the user's own work.
    explicit Kernels(int threads = defaultThreads());
    ~Kernels();
    Kernels(const Kernels &) = delete;
    Kernels &operator=(const Kernels &) = delete;

    static int availableThreads();
    static int defaultThreads();
    // Clamped to 1..availableThreads(). Primitives made for another count
    // are dropped, as oneDNN sizes some of them by the team.
    void setThreads(int threads);
    int threads() const { return m_threads; }

    // The general product, for attention over heads laid side by side.
    void matmul(const MatmulShape &shape, const float *a, const float *b, float *c, const float *bias = nullptr);

    // out[rows × outputs] = in[rows × inputs] · weightᵀ (+ bias), with weight
    // as stored, [outputs × inputs], and rows packed.
    void linear(const float *in, int64_t rows, int64_t inputs, const float *weight, const float *bias, int64_t outputs,
                float *out);

    // A 1-D convolution, as im2col and one product through linear():
    // input element (channel c, time t) is in[c * channelStride + t * timeStride],
    // weight is [outChannels × channels × kernel] as stored, zeros pad both
    // ends by padding, and out is [outLength × outChannels], time-major.
    // columns must hold outLength × channels × kernel floats.
    static int64_t conv1dOutputLength(int64_t length, int kernel, int stride, int padding);
    void conv1d(const float *in, int64_t channels, int64_t length, int64_t channelStride, int64_t timeStride,
                const float *weight, const float *bias, int64_t outChannels, int kernel, int stride, int padding,
                std::span<float> columns, float *out);

    // out[r] = (in[r] - mean) / sqrt(var + 1e-5) · gamma + beta, for each of
    // rows rows of cols; out may be in.
    void layerNorm(const float *in, int64_t rows, int64_t cols, const float *gamma, const float *beta, float *out);
    // The exact GELU, x · Φ(x) = x/2 · (1 + erf(x/√2)), in place.
    void gelu(float *x, std::size_t count);
    // x[i] += y[i].
    void addInPlace(float *x, const float *y, std::size_t count);
    // Softmax along each row of matrices × rows rows of cols, in place. When
    // causal, row r of a matrix (the query at key position cols - rows + r)
    // sees keys 0..cols - rows + r only, and the rest of its row becomes 0.
    void softmax(float *x, int64_t matrices, int64_t rows, int64_t cols, bool causal);

    // How oneDNN implements a shape ("brg:avx2", "gemm:jit", "ref:any"), for
    // benchmarks and tests that guard against a slow reference path.
    const char *implementation(const MatmulShape &shape);

private:
    struct Primitive;
    Primitive &primitive(const MatmulShape &shape);
    void bindThreads() const;

    struct Runtime;
    std::unique_ptr<Runtime> m_runtime;
    std::map<MatmulShape, std::unique_ptr<Primitive>> m_primitives;
    int m_threads = 1;
};

} // namespace tolka::whisper
