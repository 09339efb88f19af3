/*
 * Wraps an FFTW real-to-complex plan of fixed size with aligned input and size/2 + 1 complex
 * output bins; callers fill input(), call transform(), then read output(). Creating and destroying
 * plans share one process-wide lock, because FFTW's planner must not run on several threads at
 * once.
 */
#include "partial/RealFft.h"

#include "numeric/ParallelTasks.h"

#include <fftw3.h>

#include <new>

namespace tinysong::partial {

namespace {

TaskLock& plannerLock()
{
    static TaskLock lock;
    return lock;
}

} // namespace

RealFft::RealFft(size_t size)
    : size_(size)
{
    TaskLockScope guard(plannerLock());
    input_ = static_cast<double*>(fftw_malloc(sizeof(double) * size));
    output_ = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (size / 2 + 1)));
    if (input_ == nullptr || output_ == nullptr) {
        fftw_free(input_);
        fftw_free(output_);
        throw std::bad_alloc();
    }
    plan_ = fftw_plan_dft_r2c_1d(int(size), input_, output_, FFTW_ESTIMATE | FFTW_NO_SIMD);
    if (plan_ == nullptr) {
        fftw_free(input_);
        fftw_free(output_);
        throw std::bad_alloc();
    }
}

RealFft::~RealFft()
{
    TaskLockScope guard(plannerLock());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    fftw_free(input_);
    fftw_free(output_);
}

void RealFft::transform()
{
    fftw_execute(static_cast<fftw_plan>(plan_));
}

} // namespace tinysong::partial
