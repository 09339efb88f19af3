#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace tinysong {

// Runs a chain of per-frame steps over frames 0..n-1, each step one frame behind the step before
// it: in iteration i, step k handles frame i - k. Every step still sees its frames in order and
// each frame after the steps before it, so every value is the one the steps give run one after
// the other over each frame. But a chain of recursions (filters, envelopes) is a long run of
// dependent operations per frame; staggered, a frame's steps do not wait on each other within an
// iteration and the processor overlaps them. The first and last few iterations skip the steps
// that have no frame; the ones between do not need to ask. The steps return nothing.
template <class... Steps> [[gnu::always_inline]] inline void runStaggered(int32_t n, const Steps&... steps)
{
    constexpr int32_t count = int32_t(sizeof...(Steps));
    const auto iteration = [&](int32_t i, auto checked) {
        int32_t frame = i;
        ((decltype(checked)::value && (frame < 0 || frame >= n) ? void() : steps(frame), --frame), ...);
    };
    for (int32_t i = 0; i < count - 1; ++i)
        iteration(i, std::true_type{});
        // The small program asks in the steady part too: one copy of the steps instead of two.
#if defined(TINYSONG_SIZE_FIRST)
    using Steady = std::true_type;
#else
    using Steady = std::false_type;
#endif
    for (int32_t i = count - 1; i < n; ++i)
        iteration(i, Steady{});
    for (int32_t i = std::max(count - 1, n); i < n + count - 1; ++i)
        iteration(i, std::true_type{});
}

} // namespace tinysong
