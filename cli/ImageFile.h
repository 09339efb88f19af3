#pragma once

#include "module/SampleLimits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tinysong::cli {

// Reads a whole module image file. Module images are small; anything past maxImageBytes (the
// packer's limit too) is not one, and reading it whole (a device, a huge file) would only
// waste memory. On failure returns false with a message naming the file.
bool readImageFile(const std::string& path, std::vector<uint8_t>& image, std::string& error);

} // namespace tinysong::cli
