#pragma once

#include <complex>
#include <cstddef>

namespace tinysong::partial {

// A forward real-to-complex transform of one fixed size through FFTW. Plans are made with
// FFTW_ESTIMATE, which picks the same algorithm on every run, and FFTW_NO_SIMD: FFTW chooses
// its vector codelets by what the processor has, and their spectra differ in the last bits, so
// a song would otherwise pack to other bytes on another machine. The same input gives the same
// spectrum on every x86 machine with the same FFTW: the encoder's output bytes depend on it. Planning is serialised by a
// lock (FFTW's planner is not thread-safe); executing a plan is, so separate RealFft objects
// may run on separate threads.
class RealFft {
public:
    explicit RealFft(size_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    size_t size() const { return size_; }
    // size() real inputs, filled by the caller before transform().
    double* input() { return input_; }
    // size() / 2 + 1 bins, valid after transform().
    const std::complex<double>* output() const { return reinterpret_cast<const std::complex<double>*>(output_); }
    void transform();

private:
    size_t size_;
    double* input_;
    double (*output_)[2];
    void* plan_;
};

} // namespace tinysong::partial
