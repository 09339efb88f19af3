// What a load reports beyond the image itself: an image over the load budget is tooLarge (the
// program: exit 3 with the reason), and memory running out while loading a good image is
// outOfMemory (the program: exit 5, "out of memory"), never a bad image. Memory is limited
// with an rlimit on the address space, in a child process.

#include "ModuleFixtures.h"
#include "Sanitizers.h"

#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace tinysong;
using namespace tinysong::testing;

namespace {

const std::string binary = std::string(TINYSONG_BINARY_DIR) + "/tinysong";

// A good image that needs about 230 MB: 35 instruments decoding one 200 KB IMA ADPCM sample.
std::vector<uint8_t> hungryImage()
{
    return sharingImage(imaSample(400000), 35);
}

// The address space the process has reserved, in bytes.
int64_t addressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        int64_t kilobytes = 0;
        if (key == "VmSize:" && status >> kilobytes)
            return kilobytes * 1024;
    }
    return -1;
}

// Runs `body` in a child process and returns its exit code (-1 when it did not exit).
template <typename Body> int inChild(Body body)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct CommandResult {
    int exitCode;
    std::string errorOutput;
};

CommandResult runTinysong(const std::string& arguments, const std::string& limit = "")
{
    const fs::path errors = fs::temp_directory_path() / ("tinysong-limits-" + std::to_string(::getpid()) + ".txt");
    const std::string command = "timeout 120 sh -c '" + limit + "exec \"" + binary + "\" " + arguments +
                                "' >/dev/null 2>\"" + errors.string() + "\"";
    const int status = std::system(command.c_str());
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(errors);
    return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

fs::path writeImage(const std::string& name, const std::vector<uint8_t>& image)
{
    const fs::path path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return path;
}

} // namespace

TEST(LoadLimits, AnImageBeyondTheBudgetIsTooLarge)
{
    const std::vector<uint8_t> image = sharingImage(laboriousPartialSample(), 1, 200000);
    Error error;
    EXPECT_EQ(Song::load(image.data(), image.size(), &error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::tooLarge);

    const fs::path path = writeImage("tinysong-too-large", image);
    const CommandResult result = runTinysong("--info \"" + path.string() + "\"");
    fs::remove(path);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.errorOutput.find("is not a module image that tinysong can load: it asks for more than 256 MiB"),
              std::string::npos)
        << result.errorOutput;
}

TEST(LoadLimits, RunningOutOfMemoryWhileLoadingIsNotABadImage)
{
    SKIP_UNDER_ADDRESS_SPACE_LIMITS();
    const std::vector<uint8_t> image = hungryImage();
    {
        Error error;
        EXPECT_NE(Song::load(image.data(), image.size(), &error), nullptr) << "the image is good: " << error.message;
    }

    // The first load reserved what every load shares (the filter bank); 64 MB more is far short
    // of the 230 MB the image needs.
    const int code = inChild([&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(addressSpaceInUse() + (int64_t(64) << 20));
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return 100;
        Error error;
        std::unique_ptr<Song> song = Song::load(image.data(), image.size(), &error);
        return song != nullptr ? 101 : int(error.code);
    });
    EXPECT_EQ(code, int(ErrorCode::outOfMemory));

    // The program: about 400 MB of address space lets it start and reserve the filter bank,
    // not load the image.
    const fs::path path = writeImage("tinysong-hungry", image);
    const CommandResult limited = runTinysong("--info \"" + path.string() + "\"", "ulimit -v 450000; ");
    const CommandResult free = runTinysong("--info \"" + path.string() + "\"");
    fs::remove(path);
    EXPECT_EQ(limited.exitCode, 5);
    EXPECT_NE(limited.errorOutput.find("out of memory while loading"), std::string::npos) << limited.errorOutput;
    EXPECT_EQ(free.exitCode, 0) << free.errorOutput;
}
