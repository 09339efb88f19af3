#include "FileIo.h"

#include "PackError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tinysong::pack {
namespace {

std::string reason()
{
    return std::strerror(errno);
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::vector<uint8_t> readWholeFile(const std::string& path, size_t maxBytes, const std::string& name)
{
    const std::string& named = name.empty() ? path : name;
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer before the type could
    // be checked. It changes nothing for a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw PackError("cannot open " + named + ": " + reason());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        throw PackError(named + (folder ? " is a folder, not a file" : " is not a regular file (a device or a pipe)"));
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::string why = reason();
            ::close(fd);
            throw PackError("cannot read " + named + ": " + why);
        }
        if (got == 0)
            break;
        if (bytes.size() + size_t(got) > maxBytes) {
            ::close(fd);
            throw PackError(named + " is larger than " + std::to_string(maxBytes >> 20) + " MiB");
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

void writeFileAtomically(const std::string& path, const std::string& bytes)
{
    // Checked again here: packing may have taken minutes since the command line was read.
    if (const std::string problem = checkOutputTarget(path, {}); !problem.empty())
        throw PackError(problem);
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw PackError("cannot create a temporary file beside " + path + ": " + reason());
    const std::string temporary(name.data());
    auto fail = [&](const std::string& what) {
        std::string why = reason();
        ::close(fd);
        ::unlink(temporary.c_str());
        throw PackError(what + ": " + why);
    };
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write " + temporary);
        }
        written += size_t(put);
    }
    // The new file gets the usual permissions of a created file, not mkstemp's private 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0)
        fail("cannot set the permissions of " + temporary);
    if (::fsync(fd) != 0)
        fail("cannot flush " + temporary);
    if (::close(fd) != 0) {
        std::string why = reason();
        ::unlink(temporary.c_str());
        throw PackError("cannot write " + temporary + ": " + why);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = reason();
        ::unlink(temporary.c_str());
        throw PackError("cannot replace " + path + ": " + why);
    }
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string checkOutputTarget(const std::string& output, const std::string& input)
{
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) {
        if (errno != ENOENT)
            return "cannot write '" + output + "': " + reason();
        struct stat folder {};
        const std::string folderName = folderOf(output);
        if (::stat(folderName.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            return "cannot write '" + output + "': the folder '" + folderName + "' does not exist";
        return {};
    }
    if (S_ISDIR(target.st_mode))
        return "cannot write '" + output + "': it is a folder";
    if (!S_ISREG(target.st_mode))
        return "cannot write '" + output + "': it is not a plain file (tinysong replaces the file it writes)";
    if (!input.empty() && sameFile(input, output))
        return "'" + output + "' is the input file; refusing to overwrite it";
    return {};
}

} // namespace tinysong::pack
