/*
 * Vets the -o path before any work: a missing file is accepted only inside an existing folder, and
 * an existing one must be a plain file that is not the input.
 */
#include "OutputTarget.h"

#include "FileIo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tinysong::cli {

namespace {

// Folder part of a path: 'song.wav' gives '.', '/song.wav' gives '/', 'out/song.wav' gives 'out'.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string checkOutputTarget(const std::string& output, const std::string& input)
{
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) {
        // Only a missing file is acceptable here; a permission or other error is reported as stat
        // gave it.
        if (errno != ENOENT)
            return "cannot write '" + output + "': " + std::strerror(errno);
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
    if (!input.empty() && pack::sameFile(input, output))
        return "'" + output + "' is the input file; refusing to overwrite it with the render";
    return {};
}

} // namespace tinysong::cli
