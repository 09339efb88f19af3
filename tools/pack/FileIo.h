#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tinysong::pack {

// Reads a whole regular file of at most maxBytes; a folder, a device or a pipe is refused (a
// device such as /dev/zero never ends). Throws PackError naming the file (as name says, e.g.
// "the configuration x.toml"; the path when empty) and the reason.
std::vector<uint8_t> readWholeFile(const std::string& path, size_t maxBytes, const std::string& name = {});

// The temporary file both programs write an output under: ".NAME.partial-XXXXXX" beside the
// target (so the final rename stays in one folder and is atomic), NAME shortened where the
// whole would pass the folder's limit for a name. Created with the permissions of any new file
// (the umask applies), and registered with setFileToRemoveOnSignal before it exists, so no
// signal can leave it behind.
// Returns the open descriptor and sets temporary, or -1 with errno.
int createTemporaryFileBeside(const std::string& target, std::string& temporary);

// Removes a temporary file from createTemporaryFileBeside (and its registration); clears the
// name. Nothing for an empty name.
void removeTemporaryFile(std::string& temporary);

// Replaces path with bytes or leaves it untouched: the bytes go to a temporary file beside it,
// are flushed to disk, and the temporary file is renamed over path. On any failure (a
// file-size limit included) the temporary file is removed and PackError is thrown; path never
// holds a partial file.
void writeFileAtomically(const std::string& path, const std::string& bytes);

// True when both paths name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

// Checks, before anything is read or written, that the file an output option names can take
// the output the way both programs write it (a temporary file beside it, renamed over it at the
// end): its folder exists, it is not a folder itself nor anything but a plain file (a device or
// a named pipe would be replaced by the rename: as root, -o /dev/null would replace the
// system's /dev/null), and it is not the input file under any name (the same file by
// identity: a hard link, a symbolic link or another spelling of the path counts). input may be
// empty (the built-in song). Returns an empty string, or what is wrong.
std::string checkOutputTarget(const std::string& output, const std::string& input);

} // namespace tinysong::pack
