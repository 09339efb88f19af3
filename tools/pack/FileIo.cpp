#include "FileIo.h"

#include "Interruption.h"
#include "PackError.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string_view>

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

namespace {

// The name a temporary file takes beside target, with unique as its distinct part.
std::string temporaryNameBeside(const std::string& target, const std::string& unique)
{
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // "." + name + ".partial-" + unique must be a name the folder takes: a target name near the
    // limit keeps only its beginning, cut before a UTF-8 continuation byte so that a shortened
    // name still reads as text.
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const size_t longest = size_t(limit > 0 ? limit : NAME_MAX);
    const size_t added = std::string_view(".").size() + std::string_view(".partial-").size() + unique.size();
    if (name.size() + added > longest) {
        size_t keep = longest > added ? longest - added : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    return folder + "." + name + ".partial-" + unique;
}

} // namespace

int createTemporaryFileBeside(const std::string& target, std::string& temporary)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device randomness;
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string unique(6, ' ');
        for (char& letter : unique)
            letter = letters[pick(randomness)];
        std::string name = temporaryNameBeside(target, unique);
        // Registered before it exists: a signal that ends the process finds the name however
        // soon after the creation it comes, on whichever thread (the creation may also wait in
        // the kernel while the name is already visible). The price: a signal that ended the
        // process between an O_EXCL failure (another file of this name, which six random
        // characters make next to impossible) and the withdrawal below would remove that file.
        setFileToRemoveOnSignal(name.c_str());
        // 0666 under the umask: the permissions any newly created file gets, which the output
        // keeps after the rename.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = std::move(name);
            return fd;
        }
        const int error = errno;
        setFileToRemoveOnSignal(nullptr);
        errno = error;
        if (error != EEXIST)
            return -1;
    }
    return -1;
}

void removeTemporaryFile(std::string& temporary)
{
    if (temporary.empty())
        return;
    // Removed before the registration is withdrawn, so that no moment leaves it unregistered.
    ::unlink(temporary.c_str());
    setFileToRemoveOnSignal(nullptr);
    temporary.clear();
}

void writeFileAtomically(const std::string& path, const std::string& bytes)
{
    // Checked again here: packing may have taken minutes since the command line was read.
    if (const std::string problem = checkOutputTarget(path, {}); !problem.empty())
        throw PackError(problem);
    std::string temporary;
    const int fd = createTemporaryFileBeside(path, temporary);
    if (fd < 0)
        throw PackError("cannot create a file beside '" + path + "': " + reason());
    auto fail = [&](const std::string& what) {
        std::string why = reason();
        ::close(fd);
        removeTemporaryFile(temporary);
        throw PackError(what + ": " + why);
    };
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write '" + path + "'");
        }
        written += size_t(put);
    }
    if (::fsync(fd) != 0)
        fail("cannot flush '" + path + "'");
    if (fileSizeLimitReached()) {
        errno = EFBIG;
        fail("cannot write '" + path + "'");
    }
    if (::close(fd) != 0) {
        std::string why = reason();
        removeTemporaryFile(temporary);
        throw PackError("cannot write '" + path + "': " + why);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = reason();
        removeTemporaryFile(temporary);
        throw PackError("cannot replace '" + path + "': " + why);
    }
    setFileToRemoveOnSignal(nullptr);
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
