#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tinysong::cli {

// Module images are small (the built-in one is under 64 KiB); anything past this limit is not
// one, and reading it whole (a device, a huge file) would only waste memory.
constexpr int64_t maximumImageBytes = 64 * 1024 * 1024;

// Reads a whole module image file. On failure returns false with a message naming the file.
bool readImageFile(const std::string& path, std::vector<uint8_t>& image, std::string& error);

} // namespace tinysong::cli
