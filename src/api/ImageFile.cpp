/*
 * Reads a whole file into a byte vector in 64 KiB pieces, stopping once it grows past
 * maxImageBytes, and turns each failure into an ImageFileStatus with the errno that caused it. The
 * FILE is closed by FileCloser whenever the function returns.
 */
#include "api/ImageFile.h"

#include "module/SampleLimits.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace tinysong {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

ImageFileResult failed(ImageFileStatus status, int errorNumber)
{
    // A folder opens on some systems and fails only when read: either way it is a folder.
    if (errorNumber == EISDIR)
        status = ImageFileStatus::isDirectory;
    return ImageFileResult{status, errorNumber};
}

} // namespace

ImageFileResult readImageFile(const char* path, std::vector<uint8_t>& image)
{
    image.clear();
    // Cleared first so that an fopen failure that sets no errno reports 0, not an earlier value.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return failed(ImageFileStatus::cannotOpen, errno);
    uint8_t buffer[65536];
    for (;;) {
        errno = 0;
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        image.insert(image.end(), buffer, buffer + got);
        // Checked after appending, so at most one piece past the limit is ever held.
        if (int64_t(image.size()) > maxImageBytes)
            return ImageFileResult{ImageFileStatus::tooLarge, 0};
        // A short read means end of file or an error; ferror tells which. A file whose size is a
        // multiple of 65536 ends on an extra read that gets 0.
        if (got < sizeof buffer) {
            if (std::ferror(file.get()))
                return failed(ImageFileStatus::cannotRead, errno);
            return ImageFileResult{};
        }
    }
}

} // namespace tinysong
