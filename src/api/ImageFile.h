#pragma once

#include <cstdint>
#include <vector>

namespace tinysong {

enum class ImageFileStatus {
    ok,
    cannotOpen, // missing, no permission, ...: errorNumber says which
    isDirectory, // the path names a folder
    cannotRead, // opened, but reading failed: errorNumber says why
    tooLarge, // more than maxImageBytes: not a module image
};

struct ImageFileResult {
    ImageFileStatus status = ImageFileStatus::ok;
    int errorNumber = 0; // errno of the failed call, 0 when there is none
};

// Reads a whole module image file into image. Module images are small; anything past
// maxImageBytes (the packer's limit too) is not one, and reading it whole (a device, a huge
// file) would only waste memory, so reading stops one piece past the limit. The file is read
// in pieces rather than trusting a size from the file system: pipes and devices have none,
// and a file may change while it is read. May throw std::bad_alloc.
ImageFileResult readImageFile(const char* path, std::vector<uint8_t>& image);

} // namespace tinysong
