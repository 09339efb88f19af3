#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tinysong::pack {

// A song that cannot be packed: bad input, a song the image format cannot hold, a bad
// configuration. The message is complete and meant for the user as it stands.
class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Warnings collected while packing; the tool prints them, the tests read them.
struct Diagnostics {
    std::vector<std::string> warnings;
    void warn(std::string message) { warnings.push_back(std::move(message)); }
};

} // namespace tinysong::pack
