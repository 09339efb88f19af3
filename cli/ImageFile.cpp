/*
 * Wraps the library's image reader: true on success, else a message naming the file with the errno
 * reason where there is one.
 */
#include "ImageFile.h"

#include "api/ImageFile.h"

#include <cstring>

namespace tinysong::cli {

bool readImageFile(const std::string& path, std::vector<uint8_t>& image, std::string& error)
{
    const ImageFileResult result = tinysong::readImageFile(path.c_str(), image);
    switch (result.status) {
    case ImageFileStatus::ok:
        return true;
    case ImageFileStatus::cannotOpen:
        error = "cannot open '" + path + "': " + std::strerror(result.errorNumber);
        return false;
    case ImageFileStatus::tooLarge:
        // The limit is shown in whole MiB, rounded down by integer division.
        error = "'" + path + "' is too large to be a module image (over " +
                std::to_string(maxImageBytes / (1024 * 1024)) + " MiB)";
        return false;
    // Directory and read errors fall through to the generic message after the switch.
    case ImageFileStatus::isDirectory:
    case ImageFileStatus::cannotRead:
        break;
    }
    error = "cannot read '" + path + "': " + std::strerror(result.errorNumber);
    return false;
}

} // namespace tinysong::cli
