#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tinysong::pack {

// Reads a whole file of at most maxBytes. Throws PackError naming the path and the reason.
std::vector<uint8_t> readWholeFile(const std::string& path, size_t maxBytes);

// Replaces path with bytes or leaves it untouched: the bytes go to a temporary file beside it,
// are flushed to disk, and the temporary file is renamed over path. On any failure the
// temporary file is removed and PackError is thrown; path never holds a partial file.
void writeFileAtomically(const std::string& path, const std::string& bytes);

// True when both paths name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

} // namespace tinysong::pack
