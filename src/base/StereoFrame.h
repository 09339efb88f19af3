#pragma once

namespace tinysong {

// Every internal audio buffer is an array of these: two 32-bit floats, left then right.
struct StereoFrame {
    float left;
    float right;
};

static_assert(sizeof(StereoFrame) == 8);

} // namespace tinysong
