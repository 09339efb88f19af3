#pragma once

#include <string>

namespace tinysong::cli {

// Checks, before anything is loaded or rendered, that the file -o names can take the render the
// way the program writes it (a temporary file beside it, renamed over it at the end): its
// folder exists, it is not a folder itself nor anything but a plain file (a device or a named
// pipe would be replaced by the rename), and it is not the input file under any name (the same
// file by identity: a hard link, a symbolic link or another spelling of the path counts).
// input is empty for the built-in song. Returns an empty string, or what is wrong.
std::string checkOutputTarget(const std::string& output, const std::string& input);

} // namespace tinysong::cli
