#include "mix/PolyphaseKernels.h"

#include "mix/FilterBank.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstdlib>
#include <cstring>

// The 8- and 16-lane helpers below take and return 32- and 64-byte vectors; they are always
// inlined into the AVX2 and AVX-512 entry functions, so no such value ever crosses a call
// boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tinysong {

namespace {

// ---- Exact kernel: polyphaseRead for every frame, bit-identical by construction ----

uint64_t exactPass(const float* planeLeft, const float* planeRight, int q, uint64_t position, uint64_t step,
                   StereoFrame* out, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = int32_t(position >> 32);
        const uint32_t f = uint32_t(position);
        const float left = polyphaseRead(planeLeft, i, f, q);
        out[k].left = left;
        out[k].right = planeRight ? polyphaseRead(planeRight, i, f, q) : left;
        position += step;
    }
    return position;
}

// ---- Fast kernels: the same products summed lane-wise ----
//
// Written once with the compiler's vector extensions over Width lanes and instantiated three
// times: for 4 lanes under the baseline (SSE2), for 8 lanes inside functions compiled for AVX2
// and FMA, for 16 inside functions compiled for AVX-512. Everything below is forced inline so
// that it takes on the instruction set of the entry function it lands in.
//
// The 8- and 16-lane kernels accumulate with fused multiply-adds. Contraction stays off for
// the project, so nothing else is ever fused behind our back; here it is asked for by name,
// because these kernels already give up the exact summation order, and a fused product only
// rounds once where the plain one rounds twice: the result moves by float rounding, as the
// lane-wise order does, and halves the arithmetic that bounds the kernel's speed.

template <int Width> struct Lanes {
    typedef float Vector __attribute__((vector_size(Width * sizeof(float))));
    // The same vector at float alignment: sample windows start at any frame.
    typedef float UnalignedVector __attribute__((vector_size(Width * sizeof(float)), aligned(sizeof(float))));
};

template <int Width> [[gnu::always_inline]] inline typename Lanes<Width>::Vector load(const float* address)
{
    return *reinterpret_cast<const typename Lanes<Width>::UnalignedVector*>(address);
}

template <int Width> [[gnu::always_inline]] inline float horizontalSum(const typename Lanes<Width>::Vector& v)
{
    if constexpr (Width == 16) {
        return horizontalSum<8>(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
                                __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15));
    } else if constexpr (Width == 8) {
        return horizontalSum<4>(__builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7));
    } else {
        const typename Lanes<4>::Vector pairs = v + __builtin_shufflevector(v, v, 2, 3, 0, 1);
        return pairs[0] + pairs[1];
    }
}

// The bank's rows are mirror images: tap j of phase p equals tap 128 - j of phase 4096 - p
// (j = 1..127), and tap 0 of every phase from 2048 up is 0. So the fast kernels read only
// phases 0..2048 (half of each class, which then fits the core's cache far better) and compute
// a row p above 2048 from its mirror m = row 4096 - p as the sum over i of m[i] * x[128 - i]:
// the same products as row p against x[0..127], in another order. Lane 0 of the mirror's first
// coefficients is set to 0, so the sample x[128] it meets (inside the guard frames) adds an
// exact zero.

template <int Width>
[[gnu::always_inline]] inline typename Lanes<Width>::Vector reversed(const typename Lanes<Width>::Vector& v)
{
    if constexpr (Width == 16)
        return __builtin_shufflevector(v, v, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    else if constexpr (Width == 8)
        return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    else
        return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// acc + x * c, fused where the lanes are wide enough to be compiled for FMA.
[[gnu::always_inline]] inline Lanes<4>::Vector multiplyAdd(const Lanes<4>::Vector& acc, const Lanes<4>::Vector& x,
                                                           const Lanes<4>::Vector& c)
{
    return acc + x * c;
}

#if defined(__clang__)
// Clang will not let the generic helpers above the entry functions call a function compiled for
// AVX with 256-bit vectors, inlined or not; built with clang (the fuzzing build), the wide
// kernels keep their multiplications and additions apart.
template <typename Vector>
[[gnu::always_inline]] inline Vector multiplyAdd(const Vector& acc, const Vector& x, const Vector& c)
{
    return acc + x * c;
}
#else
__attribute__((target("avx2,fma"))) inline Lanes<8>::Vector multiplyAdd(const Lanes<8>::Vector& acc,
                                                                        const Lanes<8>::Vector& x,
                                                                        const Lanes<8>::Vector& c)
{
    return _mm256_fmadd_ps(x, c, acc);
}

__attribute__((target("avx512f"))) inline Lanes<16>::Vector multiplyAdd(const Lanes<16>::Vector& acc,
                                                                        const Lanes<16>::Vector& x,
                                                                        const Lanes<16>::Vector& c)
{
    return _mm512_fmadd_ps(x, c, acc);
}
#endif

// Samples for taps k .. k + Width - 1 of a row (Mirrored: of a mirror row, x[128 - i]).
template <int Width, bool Mirrored>
[[gnu::always_inline]] inline typename Lanes<Width>::Vector samples(const float* x, int k)
{
    if constexpr (Mirrored)
        return reversed<Width>(load<Width>(x + 129 - k - Width));
    else
        return load<Width>(x + k);
}

// Coefficients k .. k + Width - 1 of a row, with a mirror's tap 0 left out.
template <int Width, bool Mirrored>
[[gnu::always_inline]] inline typename Lanes<Width>::Vector coefficients(const float* c, int k)
{
    typename Lanes<Width>::Vector v = load<Width>(c + k);
    if (Mirrored && k == 0)
        v[0] = 0.0f;
    return v;
}

// One 128-tap dot product, two accumulators to hide the addition latency.
template <int Width, bool Mirrored = false> [[gnu::always_inline]] inline float fastDot(const float* x, const float* c)
{
    using Vector = typename Lanes<Width>::Vector;
    Vector a = {}, b = {};
    for (int k = 0; k < filterTapCount; k += 2 * Width) {
        a = multiplyAdd(a, samples<Width, Mirrored>(x, k), coefficients<Width, Mirrored>(c, k));
        b = multiplyAdd(b, samples<Width, Mirrored>(x, k + Width), coefficients<Width, Mirrored>(c, k + Width));
    }
    return horizontalSum<Width>(a + b);
}

// Both planes of a stereo sample against one phase row: each coefficient load serves both.
template <int Width, bool Mirrored>
[[gnu::always_inline]] inline void fastStereoDot(const float* left, const float* right, const float* c, float& yl,
                                                 float& yr)
{
    using Vector = typename Lanes<Width>::Vector;
    Vector la = {}, lb = {}, ra = {}, rb = {};
    for (int k = 0; k < filterTapCount; k += 2 * Width) {
        const Vector ca = coefficients<Width, Mirrored>(c, k);
        const Vector cb = coefficients<Width, Mirrored>(c, k + Width);
        la = multiplyAdd(la, samples<Width, Mirrored>(left, k), ca);
        lb = multiplyAdd(lb, samples<Width, Mirrored>(left, k + Width), cb);
        ra = multiplyAdd(ra, samples<Width, Mirrored>(right, k), ca);
        rb = multiplyAdd(rb, samples<Width, Mirrored>(right, k + Width), cb);
    }
    yl = horizontalSum<Width>(la + lb);
    yr = horizontalSum<Width>(ra + rb);
}

// The same samples against two neighbouring phase rows: each sample load serves both rows.
template <int Width, bool Mirrored>
[[gnu::always_inline]] inline void fastDualDot(const float* x, const float* c0, const float* c1, float& y0, float& y1)
{
    using Vector = typename Lanes<Width>::Vector;
    Vector a0 = {}, b0 = {}, a1 = {}, b1 = {};
    for (int k = 0; k < filterTapCount; k += 2 * Width) {
        const Vector xa = samples<Width, Mirrored>(x, k);
        const Vector xb = samples<Width, Mirrored>(x, k + Width);
        a0 = multiplyAdd(a0, xa, coefficients<Width, Mirrored>(c0, k));
        b0 = multiplyAdd(b0, xb, coefficients<Width, Mirrored>(c0, k + Width));
        a1 = multiplyAdd(a1, xa, coefficients<Width, Mirrored>(c1, k));
        b1 = multiplyAdd(b1, xb, coefficients<Width, Mirrored>(c1, k + Width));
    }
    y0 = horizontalSum<Width>(a0 + b0);
    y1 = horizontalSum<Width>(a1 + b1);
}

// Both planes of a stereo sample against two phase rows: each coefficient load serves both
// planes, each sample load both rows.
template <int Width, bool Mirrored>
[[gnu::always_inline]] inline void fastStereoDualDot(const float* left, const float* right, const float* c0,
                                                     const float* c1, float (&y)[4])
{
    using Vector = typename Lanes<Width>::Vector;
    Vector left0 = {}, left1 = {}, right0 = {}, right1 = {};
    for (int k = 0; k < filterTapCount; k += Width) {
        const Vector row0 = coefficients<Width, Mirrored>(c0, k);
        const Vector row1 = coefficients<Width, Mirrored>(c1, k);
        const Vector l = samples<Width, Mirrored>(left, k);
        const Vector r = samples<Width, Mirrored>(right, k);
        left0 = multiplyAdd(left0, l, row0);
        left1 = multiplyAdd(left1, l, row1);
        right0 = multiplyAdd(right0, r, row0);
        right1 = multiplyAdd(right1, r, row1);
    }
    y[0] = horizontalSum<Width>(left0);
    y[1] = horizontalSum<Width>(left1);
    y[2] = horizontalSum<Width>(right0);
    y[3] = horizontalSum<Width>(right1);
}

// An empty statement that the optimiser may not move memory reads across. Placed at the top of
// each read path so that the products the paths have in common are not hoisted above the
// branch: computing them there for every frame spills a dozen vector registers per frame.
[[gnu::always_inline]] inline void separatePaths()
{
    asm volatile("" ::: "memory");
}

// y0 + (y1 - y0) * t with t the low 20 fraction bits as a fraction of a phase step, as
// polyphaseRead blends its two rows.
[[gnu::always_inline]] inline float blendPhases(float y0, float y1, uint32_t low)
{
    const float t = float(double(low) * 0x1p-20); // computed in double, rounded to float
    return y0 + (y1 - y0) * t;
}

constexpr uint64_t prefetchFrames = 4;

// One output frame read between rows p and p + 1 (low > 0), p + 1 <= 4095: directly from rows
// p and p + 1, or from the mirrors of both when p >= 2048 (row 2048 is its own mirror).
template <int Width, bool Mirrored>
[[gnu::always_inline]] inline void readBetweenRows(const float* left, const float* right, const float* row0,
                                                   const float* row1, uint32_t low, float& yl, float& yr)
{
    if (right) {
        float y[4];
        fastStereoDualDot<Width, Mirrored>(left, right, row0, row1, y);
        yl = blendPhases(y[0], y[1], low);
        yr = blendPhases(y[2], y[3], low);
    } else {
        float y0, y1;
        fastDualDot<Width, Mirrored>(left, row0, row1, y0, y1);
        yl = yr = blendPhases(y0, y1, low);
    }
}

template <int Width, bool Mirrored>
[[gnu::always_inline]] inline void readOnRow(const float* left, const float* right, const float* row, float& yl,
                                             float& yr)
{
    if (right)
        fastStereoDot<Width, Mirrored>(left, right, row, yl, yr);
    else
        yl = yr = fastDot<Width, Mirrored>(left, row);
}

template <int Width>
[[gnu::always_inline]] inline uint64_t fastPass(const float* planeLeft, const float* planeRight, int q,
                                                uint64_t position, uint64_t step, StereoFrame* out, int32_t count)
{
    const float* classRows = filterRow(q, 0);
    constexpr uint32_t halfPhase = filterPhaseCount / 2;
    constexpr size_t rowBytes = filterTapCount * sizeof(float);
    uint64_t ahead = position + prefetchFrames * step;
    for (int32_t k = 0; k < count; ++k) {
        {
            // The rows a frame a few frames on will read are known now; fetch them early, since
            // successive frames jump around the class and the hardware cannot guess where.
            // Phase a reads rows a and a + 1, or above 2048 their mirrors 4095 - a and 4096 - a:
            // two adjacent rows either way (past the last row of the last class that is outside
            // the bank, which a prefetch may touch harmlessly: it never faults).
            const uint32_t a = uint32_t(ahead) >> 20;
            const uint32_t first = a < halfPhase ? a : filterPhaseCount - 1 - a;
            const uintptr_t rows = reinterpret_cast<uintptr_t>(classRows) + first * rowBytes;
            for (uintptr_t line = 0; line < 2 * rowBytes; line += 128)
                __builtin_prefetch(reinterpret_cast<const void*>(rows + line));
            ahead += step;
        }
        const int32_t i = int32_t(position >> 32);
        const uint32_t f = uint32_t(position);
        const uint32_t p = f >> 20;
        const uint32_t low = f & 0xFFFFF;
        const float* left = planeLeft + i - 64;
        const float* right = planeRight ? planeRight + i - 64 : nullptr;
        float yl, yr;
        if (low == 0) {
            // Exactly on a phase row: one dot product per plane.
            separatePaths();
            if (p <= halfPhase)
                readOnRow<Width, false>(left, right, classRows + p * filterTapCount, yl, yr);
            else
                readOnRow<Width, true>(left, right, classRows + (filterPhaseCount - p) * filterTapCount, yl, yr);
        } else if (p < halfPhase) {
            // Rows p and p + 1 of the same frame, adjacent in the bank.
            separatePaths();
            const float* row0 = classRows + p * filterTapCount;
            readBetweenRows<Width, false>(left, right, row0, row0 + filterTapCount, low, yl, yr);
        } else if (p != filterPhaseCount - 1) {
            // Their mirrors: rows 4096 - p and 4095 - p, adjacent too.
            separatePaths();
            const float* mirror0 = classRows + (filterPhaseCount - p) * filterTapCount;
            readBetweenRows<Width, true>(left, right, mirror0, mirror0 - filterTapCount, low, yl, yr);
        } else {
            // Past phase 4095 (the mirror of row 1) the next row is phase 0 of the next frame.
            separatePaths();
            const float* row1 = classRows + filterTapCount;
            yl = blendPhases(fastDot<Width, true>(left, row1), fastDot<Width>(left + 1, classRows), low);
            if (right)
                yr = blendPhases(fastDot<Width, true>(right, row1), fastDot<Width>(right + 1, classRows), low);
            else
                yr = yl;
        }
        out[k].left = yl;
        out[k].right = yr;
        position += step;
    }
    return position;
}

// ---- Exact order, vectorised ----
//
// The block order can be kept with vectors too: a transpose turns the products of 4 blocks
// into vectors whose lane b holds tap j of block b, so that adding those vectors one after the
// other sums each block in tap order, 4 blocks at once. The block sums are then added to the
// running total one by one. Bit-identical to dot128. Four lanes, not eight: an 8-lane
// version's transposes need shuffles across the halves of the register, and those all queue
// for one execution port.

template <int Width> struct ExactDot;

template <> struct ExactDot<4> {
    using Vector = Lanes<4>::Vector;

    // Adds the transposed 4 x 4 products a[0..3] (taps 4h .. 4h + 3 of four blocks) to sum,
    // tap after tap.
    [[gnu::always_inline]] static void addColumns(const Vector (&a)[4], Vector& sum, bool first)
    {
        const Vector t0 = __builtin_shufflevector(a[0], a[1], 0, 4, 1, 5);
        const Vector t1 = __builtin_shufflevector(a[0], a[1], 2, 6, 3, 7);
        const Vector t2 = __builtin_shufflevector(a[2], a[3], 0, 4, 1, 5);
        const Vector t3 = __builtin_shufflevector(a[2], a[3], 2, 6, 3, 7);
        const Vector column0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        sum = first ? column0 : sum + column0;
        sum += __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        sum += __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        sum += __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }

    [[gnu::always_inline]] static float dot(const float* x, const float* c)
    {
        float total = 0.0f;
        for (int group = 0; group < 4; ++group) {
            const float* gx = x + 32 * group;
            const float* gc = c + 32 * group;
            Vector low[4], high[4];
            for (int b = 0; b < 4; ++b) {
                low[b] = load<4>(gx + 8 * b) * load<4>(gc + 8 * b);
                high[b] = load<4>(gx + 8 * b + 4) * load<4>(gc + 8 * b + 4);
            }
            Vector sums;
            addColumns(low, sums, true);
            addColumns(high, sums, false);
            for (int b = 0; b < 4; ++b)
                total += sums[b];
        }
        return total;
    }
};

// polyphaseRead's arithmetic, frame after frame, with the vectorised exact-order dot product.
template <int Width>
[[gnu::always_inline]] inline uint64_t exactVectorPass(const float* planeLeft, const float* planeRight, int q,
                                                       uint64_t position, uint64_t step, StereoFrame* out,
                                                       int32_t count)
{
    completeFilterClass(q); // whole rows, above phase 2048 too
    const float* classRows = filterRow(q, 0);
    auto read = [&](const float* plane, int32_t i, uint32_t f) {
        const uint32_t p = f >> 20;
        const float y0 = ExactDot<Width>::dot(plane + i - 64, classRows + p * filterTapCount);
        const uint32_t low = f & 0xFFFFF;
        if (low == 0)
            return y0;
        separatePaths();
        const uint32_t nextF = f + 0x100000;
        const int32_t nextI = nextF < f ? i + 1 : i;
        const float y1 = ExactDot<Width>::dot(plane + nextI - 64, classRows + (nextF >> 20) * filterTapCount);
        return blendPhases(y0, y1, low);
    };
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = int32_t(position >> 32);
        const uint32_t f = uint32_t(position);
        const float left = read(planeLeft, i, f);
        out[k].left = left;
        out[k].right = planeRight ? read(planeRight, i, f) : left;
        position += step;
    }
    return position;
}

uint64_t exactSse2Pass(const float* planeLeft, const float* planeRight, int q, uint64_t position, uint64_t step,
                       StereoFrame* out, int32_t count)
{
    return exactVectorPass<4>(planeLeft, planeRight, q, position, step, out, count);
}

float exactSse2Dot(const float* samples, const float* row)
{
    return ExactDot<4>::dot(samples, row);
}

uint64_t sse2Pass(const float* planeLeft, const float* planeRight, int q, uint64_t position, uint64_t step,
                  StereoFrame* out, int32_t count)
{
    return fastPass<4>(planeLeft, planeRight, q, position, step, out, count);
}

float sse2Dot(const float* x, const float* row)
{
    return fastDot<4>(x, row);
}

#if !defined(TINYSONG_SSE2_ONLY)

__attribute__((target("avx2,fma"))) uint64_t avx2Pass(const float* planeLeft, const float* planeRight, int q,
                                                      uint64_t position, uint64_t step, StereoFrame* out, int32_t count)
{
    return fastPass<8>(planeLeft, planeRight, q, position, step, out, count);
}

__attribute__((target("avx2,fma"))) float avx2Dot(const float* x, const float* row)
{
    return fastDot<8>(x, row);
}

__attribute__((target("avx512f"))) uint64_t avx512Pass(const float* planeLeft, const float* planeRight, int q,
                                                       uint64_t position, uint64_t step, StereoFrame* out,
                                                       int32_t count)
{
    return fastPass<16>(planeLeft, planeRight, q, position, step, out, count);
}

__attribute__((target("avx512f"))) float avx512Dot(const float* x, const float* row)
{
    return fastDot<16>(x, row);
}

#endif

PolyphaseKernel chooseKernel()
{
#if defined(TINYSONG_EXACT_DOT)
    return exactSse2PolyphaseKernel();
#elif defined(TINYSONG_SSE2_ONLY)
    return sse2PolyphaseKernel();
#else
    // TINYSONG_KERNEL=sse2, avx2 or avx512 asks for a kernel by name, where this processor runs
    // it: the output then has the bits that a machine choosing that kernel renders (the small
    // Windows program, for one, has the SSE2 kernel only).
    if (const char* name = std::getenv("TINYSONG_KERNEL")) {
        if (std::strcmp(name, "sse2") == 0)
            return sse2PolyphaseKernel();
        if (std::strcmp(name, "avx2") == 0 && cpuHas(CpuLevel::avx2))
            return avx2PolyphaseKernel();
        if (std::strcmp(name, "avx512") == 0 && cpuHas(CpuLevel::avx512))
            return avx512PolyphaseKernel();
    }
    if (cpuHas(CpuLevel::avx512))
        return avx512PolyphaseKernel();
    return cpuHas(CpuLevel::avx2) ? avx2PolyphaseKernel() : sse2PolyphaseKernel();
#endif
}

} // namespace

namespace {

// A kernel's record, filled in field by field in the code of the accessor that asks for it. A
// braced record of constant addresses would be emitted into the object's one .data section
// (GCC copies such a constant to return it), which the small programs' linker keeps whole, and
// with it every kernel that any record there names: 1.5 KB of kernels the program never runs.
[[gnu::always_inline]] inline PolyphaseKernel kernelRecord(const char* name, PolyphasePass renderPass,
                                                           float (*dot)(const float*, const float*))
{
    PolyphaseKernel kernel;
    kernel.name = name;
    kernel.renderPass = renderPass;
    kernel.dot = dot;
    return kernel;
}

} // namespace

PolyphaseKernel exactPolyphaseKernel()
{
    return kernelRecord("exact", exactPass, dot128);
}

PolyphaseKernel exactSse2PolyphaseKernel()
{
    return kernelRecord("exact-sse2", exactSse2Pass, exactSse2Dot);
}

PolyphaseKernel sse2PolyphaseKernel()
{
    return kernelRecord("sse2", sse2Pass, sse2Dot);
}

#if !defined(TINYSONG_SSE2_ONLY)

PolyphaseKernel avx2PolyphaseKernel()
{
    return kernelRecord("avx2", avx2Pass, avx2Dot);
}

PolyphaseKernel avx512PolyphaseKernel()
{
    return kernelRecord("avx512", avx512Pass, avx512Dot);
}

#endif

const PolyphaseKernel& polyphaseKernel()
{
    static const PolyphaseKernel kernel = chooseKernel();
    return kernel;
}

} // namespace tinysong
