#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tinysong::partial {

// A sample instrument of an S3M file, mixed to mono floats in the player's scale.
struct S3mSample {
    int32_t instrument = 0; // 1-based
    std::string name;
    int32_t c2Speed = 8363;
    std::vector<float> samples;
};

// The sample instruments of an S3M file: just enough reading to judge the encoder on real
// sounds (no patterns). Throws std::runtime_error on a file that is not a readable S3M.
std::vector<S3mSample> readS3mSamples(const std::string& path);

} // namespace tinysong::partial
