#include "ImageFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tinysong::cli {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool readImageFile(const std::string& path, std::vector<uint8_t>& image, std::string& error)
{
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    image.clear();
    // Read in pieces rather than trusting a size from the file system: pipes and devices have
    // none, and a file may change while it is read.
    uint8_t buffer[65536];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        image.insert(image.end(), buffer, buffer + got);
        if (int64_t(image.size()) > maxImageBytes) {
            error = "'" + path + "' is too large to be a module image (over " +
                    std::to_string(maxImageBytes / (1024 * 1024)) + " MiB)";
            return false;
        }
        if (got < sizeof buffer) {
            if (std::ferror(file.get())) {
                error = "cannot read '" + path + "': " + std::strerror(errno);
                return false;
            }
            return true;
        }
    }
}

} // namespace tinysong::cli
