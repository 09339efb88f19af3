// The tinysong-pack command: its outputs, its exit status and its care with existing files.

#include "Sanitizers.h"
#include "pack/PackS3mBuilder.h"

#include "CppEmitter.h"
#include "FileIo.h"
#include "ImageAssembler.h"
#include "Interruption.h"
#include "S3mReader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tinysong::pack;
using namespace tinysong::pack::testing;
namespace fs = std::filesystem;

namespace {

const std::string tool = std::string(TINYSONG_BINARY_DIR) + "/tools/pack/tinysong-pack";

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

class PackCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("tinysong-pack-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        S3mFixture fixture;
        FixtureSample sample;
        sample.left = {0, 10, 20, 30, 20, 10};
        fixture.instruments = {sample};
        fixture.patterns[0]->set(0, 0, noteCell(4, 0, 1)).set(1, 0, commandCell('D', 1));
        song = fixture.build();
        writeBytes(path("song.s3m"), std::string(song.begin(), song.end()));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The path in single quotes, one word for the shell.
    std::string quoted(const std::string& name) const
    {
        std::string word = "'";
        word += path(name);
        word += '\'';
        return word;
    }

    static void writeBytes(const std::string& file, const std::string& bytes)
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string readBytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // environment: assignments for the tool's environment, e.g. "LC_ALL=C ".
    ToolRun run(const std::string& arguments, const std::string& environment = "") const
    {
        std::string command =
            environment + "'" + tool + "' " + arguments + " >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
        int status = std::system(command.c_str());
        ToolRun result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(path("stdout")),
                       readBytes(path("stderr"))};
        fs::remove(path("stdout"));
        fs::remove(path("stderr"));
        return result;
    }

    // Files in the directory besides the song, so that a stray temporary file shows.
    std::vector<std::string> otherFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "song.s3m")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<uint8_t> expectedImage(bool bake = true) const
    {
        Diagnostics diagnostics;
        PackConfig config;
        config.bake = bake;
        return packSong(readS3m(song, diagnostics), config, diagnostics).image;
    }

    fs::path dir;
    std::vector<uint8_t> song;
};

} // namespace

TEST_F(PackCli, writesTheImageReplacingAnExistingFileAndReportsSizes)
{
    writeBytes(path("song.bin"), "an older image");
    ToolRun result = run(quoted("song.s3m") + " -o " + quoted("song.bin"));
    EXPECT_EQ(result.status, 0) << result.err;
    std::string image = readBytes(path("song.bin"));
    std::vector<uint8_t> expected = expectedImage();
    EXPECT_EQ(image, std::string(expected.begin(), expected.end()));
    EXPECT_NE(result.out.find("total"), std::string::npos);
    EXPECT_NE(result.out.find("delta 8-bit"), std::string::npos);
    // The slide is written into a grid of one tick per row; lengths stand beside each other.
    EXPECT_NE(result.out.find("grid of 1 tick per row (384 rows)"), std::string::npos) << result.out;
    EXPECT_NE(
        result.out.find(
            "0:07.680   0:07.680  S3M as a tracker plays it (384 ticks), packed as the player plays it (384 ticks)"),
        std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(otherFiles(), std::vector<std::string>{"song.bin"});
    auto permissions = fs::status(path("song.bin")).permissions();
    EXPECT_NE(permissions & fs::perms::owner_read, fs::perms::none);
    EXPECT_NE(permissions & fs::perms::group_read, fs::perms::none); // not mkstemp's private mode
}

TEST_F(PackCli, noBakeKeepsTheRowLayoutAndSaysWhatIsLost)
{
    ToolRun result = run("'" + path("song.s3m") + "' -o '" + path("song.bin") + "' --no-bake");
    EXPECT_EQ(result.status, 0) << result.err;
    std::string image = readBytes(path("song.bin"));
    std::vector<uint8_t> expected = expectedImage(false);
    EXPECT_EQ(image, std::string(expected.begin(), expected.end()));
    EXPECT_NE(expected, expectedImage(true));
    EXPECT_NE(result.err.find("warning: volume slides (D, K, L): 1 note keeps a steady volume where a tracker "
                              "slides it (1 cell as played, in pattern 0; first at order 0, pattern 0, row 1, "
                              "channel 1)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("grid of"), std::string::npos) << result.out;
}

TEST_F(PackCli, cppOutputHoldsTheSameBytes)
{
    ToolRun result = run(quoted("song.s3m") + " --cpp builtinSong -o " + quoted("BuiltinSong.cpp") + " -q");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::string source = readBytes(path("BuiltinSong.cpp"));
    EXPECT_NE(source.find("namespace tinysong {"), std::string::npos);
    EXPECT_NE(source.find("extern const uint8_t builtinSong[];"), std::string::npos);
    EXPECT_NE(source.find("const int32_t builtinSongSize = int32_t(sizeof builtinSong);"), std::string::npos);
    std::vector<uint8_t> bytes;
    for (size_t at = source.find("0x"); at != std::string::npos; at = source.find("0x", at + 4))
        bytes.push_back(uint8_t(std::stoi(source.substr(at + 2, 2), nullptr, 16)));
    EXPECT_EQ(bytes, expectedImage());
    EXPECT_EQ(source, emitCppImage(expectedImage(), "builtinSong", "song.s3m"));
}

TEST_F(PackCli, failuresExitNonZeroAndLeaveNoOutput)
{
    std::vector<uint8_t> it(300, 0);
    std::memcpy(it.data(), "IMPM", 4);
    writeBytes(path("stille.s3m"), std::string(it.begin(), it.end()));
    writeBytes(path("cut.s3m"), std::string(song.begin(), song.begin() + long(song.size()) - 3));
    writeBytes(path("bad.toml"), "encoding = \"mp3\"\n");
    writeBytes(path("kept.bin"), "keep me");
    fs::create_hard_link(path("song.s3m"), path("hard.s3m"));
    fs::create_symlink(path("song.s3m"), path("soft.s3m"));
    ASSERT_EQ(::mkfifo(path("pipe.bin").c_str(), 0600), 0);
    fs::create_symlink(path("pipe.bin"), path("to-pipe.bin"));
    writeBytes(path("good.toml"), "bake = true\n");
    fs::create_hard_link(path("good.toml"), path("also-good.toml"));
    writeBytes(path("huge.toml"), "bake = true\n" + std::string(1 << 20, '\n'));

    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    const std::string out = " -o " + quoted("kept.bin");
    const std::string input = quoted("song.s3m");
    const Case cases[] = {
        {quoted("missing.s3m") + out, 1, "cannot open"},
        {quoted("stille.s3m") + out, 1, "Impulse Tracker module"},
        {quoted("cut.s3m") + out, 1, "beyond the end of the file"},
        {input + out + " -c " + quoted("bad.toml"), 1, "unknown sample encoding \"mp3\""},
        {input + out + " -c " + quoted("none.toml"), 1, "cannot open the configuration"},
        {input + " -c " + quoted("good.toml") + " -o " + quoted("good.toml"), 1, "is the configuration"},
        {input + " -c " + quoted("good.toml") + " -o " + quoted("also-good.toml"), 1, "is the configuration"},
        {input + out + " -c /dev/zero", 1, "the configuration /dev/zero is not a regular file"},
        {input + out + " -c " + quoted("pipe.bin"), 1, "is not a regular file"},
        {input + out + " -c '" + dir.string() + "'", 1, "is a folder, not a file"},
        {input + out + " -c " + quoted("huge.toml"), 1, "huge.toml is larger than 1 MiB"},
        {input + out + " -e 1=flac", 1, "unknown sample encoding"},
        {input + out + " -e 1", 1, "expected N=ENCODING"},
        {input + out + " --cpp 2fast", 1, "not a C++ identifier"},
        {input + " -o " + input, 1, "is the input file"},
        {input + " -o " + quoted("hard.s3m"), 1, "is the input file"},
        {input + " -o " + quoted("soft.s3m"), 1, "is the input file"},
        {input + " -o '" + dir.string() + "/./song.s3m'", 1, "is the input file"},
        {input + " -o '" + dir.string() + "'", 1, "it is a folder"},
        // The rename would put a regular file in place of the pipe (as root, of /dev/null).
        {input + " -o " + quoted("pipe.bin"), 1, "it is not a plain file"},
        {input + " -o " + quoted("to-pipe.bin"), 1, "it is not a plain file"},
        {input + " -o " + quoted("missing/out.bin"), 1, "the folder '" + path("missing") + "' does not exist"},
        {input, 2, "--output is required"},
    };
    for (const Case& c : cases) {
        ToolRun result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << "\n" << result.err;
        EXPECT_EQ(readBytes(path("kept.bin")), "keep me");
        EXPECT_EQ(readBytes(path("good.toml")), "bake = true\n");
    }
    // A write that fails after packing (no file can be created in /proc): its warning (the volume
    // slide, without the row grid) is printed once.
    const ToolRun unwritable = run(input + " --no-bake -o /proc/tinysong-pack-test.bin");
    EXPECT_EQ(unwritable.status, 1);
    const std::string warning = "warning: volume slides (D, K, L)";
    const size_t first = unwritable.err.find(warning);
    EXPECT_NE(first, std::string::npos) << unwritable.err;
    EXPECT_EQ(unwritable.err.find(warning, first + 1), std::string::npos) << unwritable.err;
    EXPECT_EQ(readBytes(path("song.s3m")), std::string(song.begin(), song.end()));
    EXPECT_TRUE(fs::is_fifo(path("pipe.bin")));
    EXPECT_TRUE(fs::is_symlink(path("soft.s3m")));
    EXPECT_EQ(otherFiles(),
              (std::vector<std::string>{"also-good.toml", "bad.toml", "cut.s3m", "good.toml", "hard.s3m", "huge.toml",
                                        "kept.bin", "pipe.bin", "soft.s3m", "stille.s3m", "to-pipe.bin"}));
}

// 99 instruments playing one 700 KB sample: the player would need 99 copies (1.1 GB of sample
// memory, a 69 MB image), so the packer refuses the song before decoding them all and writes
// nothing.
TEST_F(PackCli, aSongThePlayerCannotLoadIsRefused)
{
    S3mFixture fixture;
    FixtureSample sample;
    sample.left.assign(700000, 20);
    fixture.instruments.assign(99, FixtureSample{});
    fixture.instruments[0] = sample;
    for (int i = 0; i < 99; ++i) {
        fixture.instruments[size_t(i)]->left.resize(std::max<size_t>(fixture.instruments[size_t(i)]->left.size(), 1));
        fixture.patterns[0]->set(i % 64, i / 64, noteCell(4, 0, uint8_t(i + 1)));
    }
    std::vector<uint8_t> bytes = fixture.build();
    // Every instrument header takes the first one's sample.
    const size_t pointers = 96 + fixture.orders.size();
    const uint8_t* first = bytes.data() + size_t(bytes[pointers] | bytes[pointers + 1] << 8) * 16;
    for (int i = 1; i < 99; ++i) {
        uint8_t* header = bytes.data() + size_t(bytes[pointers + 2 * i] | bytes[pointers + 2 * i + 1] << 8) * 16;
        std::memcpy(header + 13, first + 13, 7); // paragraph and length
    }
    writeBytes(path("shared.s3m"), std::string(bytes.begin(), bytes.end()));

    ToolRun result = run(quoted("shared.s3m") + " -o " + quoted("shared.bin"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("would take more than the 256 MiB of sample memory tinysong allows a song"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(path("shared.bin")));
}

// A header that declares 65,535 patterns in 131 KB of pointers, all but the played one absent:
// the packer keeps cells only for the patterns it reads (it took 670 MB for the absent ones),
// so it packs the song within 512 MB of address space (threads' stacks and allocation arenas
// take part of that).
TEST_F(PackCli, absentPatternsTakeNoMemory)
{
    SKIP_UNDER_ADDRESS_SPACE_LIMITS();
    S3mFixture fixture;
    fixture.patterns.assign(65535, std::nullopt);
    FixturePattern played;
    played.set(0, 0, noteCell(4, 0, 1, 40));
    fixture.patterns[0] = played;
    fixture.instruments = {FixtureSample{}};
    fixture.instruments[0]->left.assign(1000, 30);
    const std::vector<uint8_t> bytes = fixture.build();
    writeBytes(path("many.s3m"), std::string(bytes.begin(), bytes.end()));

    const std::string command = "ulimit -v 524288 && '" + tool + "' " + quoted("many.s3m") + " -o " +
                                quoted("many.bin") + " >/dev/null 2>'" + path("stderr") + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readBytes(path("stderr"));
    EXPECT_TRUE(fs::exists(path("many.bin")));
}

// Standard output that cannot take what the packer prints (a full disk, here /dev/full) is a
// failure the user hears of; the image itself is written before the report and stays.
TEST_F(PackCli, lostStandardOutputIsAFailure)
{
    struct Case {
        std::string arguments;
        int status;
        std::string message;
        bool written;
    };
    const std::string pack = quoted("song.s3m") + " -o " + quoted("song.bin");
    const Case cases[] = {
        {pack, 1, "cannot write to standard output: No space left on device; the size report is lost", true},
        {pack + " -q", 0, "", true},
        {"--version", 1, "cannot write to standard output", false},
        {"--help", 1, "cannot write to standard output", false},
    };
    for (const Case& c : cases) {
        fs::remove(path("song.bin"));
        const std::string command = "'" + tool + "' " + c.arguments + " >/dev/full 2>'" + path("stderr") + "'";
        const int status = std::system(command.c_str());
        const std::string err = readBytes(path("stderr"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.arguments << "\n" << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.arguments << "\n" << err;
        EXPECT_EQ(fs::exists(path("song.bin")), c.written) << c.arguments;
    }
}

// A file-size limit (ulimit -f, here 512 or 1,024 bytes as the shell counts) stops the write of
// a 4 KB image: the write fails with a clear error and the temporary file goes. The packer used
// to die of SIGXFSZ and leave it behind.
TEST_F(PackCli, aFileSizeLimitFailsTheWriteAndLeavesNothing)
{
    S3mFixture fixture;
    FixtureSample sample;
    sample.left.assign(4000, 20);
    fixture.instruments = {sample};
    fixture.patterns[0]->set(0, 0, noteCell(4, 0, 1));
    const std::vector<uint8_t> bytes = fixture.build();
    writeBytes(path("big.s3m"), std::string(bytes.begin(), bytes.end()));
    writeBytes(path("big.bin"), "an older image");

    const std::string command = "ulimit -f 1; exec '" + tool + "' " + quoted("big.s3m") + " -o " + quoted("big.bin") +
                                " >/dev/null 2>'" + path("stderr") + "'";
    const int status = std::system(command.c_str());
    const std::string err = readBytes(path("stderr"));
    fs::remove(path("stderr"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_EQ(readBytes(path("big.bin")), "an older image");
    EXPECT_EQ(otherFiles(), (std::vector<std::string>{"big.bin", "big.s3m"}));
}

// Every terminating signal the packer can catch, arriving while its temporary file exists,
// removes the file: the packer ends at once with 130, after a fault with the fault's own
// signal. The process below does what the packer does (the same handlers, the same temporary
// file), so that the signal arrives at a known moment.
TEST_F(PackCli, everyCatchableSignalRemovesTheTemporaryFile)
{
    struct Case {
        const char* what;
        int signal;
        int exitCode; // or -1: the process ends by the signal
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, 130}, {"SIGHUP", SIGHUP, 130},   {"SIGINT", SIGINT, 130},   {"SIGQUIT", SIGQUIT, 130},
        {"SIGPIPE", SIGPIPE, 130}, {"SIGUSR1", SIGUSR1, 130}, {"SIGALRM", SIGALRM, 130}, {"SIGRTMIN", SIGRTMIN, 130},
        {"SIGSEGV", SIGSEGV, -1},  {"SIGABRT", SIGABRT, -1},  {"SIGBUS", SIGBUS, -1},
    };
    for (const Case& c : cases) {
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            tinysong::pack::installInterruptionHandlers(tinysong::pack::Stopping::atOnce);
            std::string temporary;
            if (createTemporaryFileBeside(path("out.bin"), temporary) < 0)
                ::_exit(2);
            ::raise(c.signal);
            ::_exit(3); // the signal was not acted on
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (c.exitCode >= 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.what << ": status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.what << ": status " << status;
        }
        EXPECT_EQ(otherFiles(), std::vector<std::string>{}) << c.what;
    }
}

// Output names up to the folder's limit (255 bytes here) are written: the temporary name beside
// them, 16 bytes longer, gives up the end of the target's name to fit. Names of 240 to 255 bytes
// failed with "File name too long".
TEST_F(PackCli, writesOutputsWithTheLongestNamesTheFolderTakes)
{
    struct Case {
        std::string name;
        int status;
    };
    const std::string umlauts = [] {
        std::string text;
        for (int k = 0; k < 125; ++k)
            text += "\xc3\xa4"; // ä
        return text;
    }();
    const Case cases[] = {
        {std::string(235, 'n') + ".bin", 0}, {std::string(236, 'n') + ".bin", 0},
        {std::string(251, 'n') + ".bin", 0}, {umlauts + "x.bin", 0}, // 255 bytes
        {std::string(252, 'n') + ".bin", 1},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(quoted("song.s3m") + " -q -o " + quoted(c.name));
        EXPECT_EQ(result.status, c.status) << c.name.size() << "\n" << result.err;
        if (c.status == 0) {
            EXPECT_EQ(readBytes(path(c.name)).size(), expectedImage().size()) << c.name.size();
            fs::remove(path(c.name));
        } else {
            EXPECT_NE(result.err.find("File name too long"), std::string::npos) << result.err;
        }
        EXPECT_EQ(otherFiles(), std::vector<std::string>{}) << c.name.size();
    }
}

TEST_F(PackCli, helpAndVersion)
{
    ToolRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"--cpp", "--config", "--encode", "--master-device", "pad = true"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    ToolRun version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tinysong-pack ", 0), 0u) << version.out;
}

// Names from the S3M reach the terminal (warnings, the size report) with control characters
// replaced: a title or an instrument name cannot retitle or clear the user's terminal.
TEST_F(PackCli, printsNamesWithoutTerminalControls)
{
    S3mFixture fixture;
    fixture.title = "\x1b]2;title\x07";
    FixtureSample sample;
    sample.name = "\x1b[2J\x9b"
                  "31m";
    sample.left = {0, 10, 20, 30};
    sample.looped = true; // an empty loop: a warning that names the instrument
    sample.loopBegin = 9;
    sample.loopEnd = 9;
    fixture.instruments = {sample};
    fixture.patterns[0]->set(0, 0, noteCell(4, 0, 1));
    const std::vector<uint8_t> bytes = fixture.build();
    writeBytes(path("hostile.s3m"), std::string(bytes.begin(), bytes.end()));

    ToolRun result = run("'" + path("hostile.s3m") + "' -o '" + path("hostile.bin") + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("instrument 1 (\"?[2J?31m\") has an empty loop"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("?[2J?31m"), std::string::npos) << result.out;
    const std::string printed = result.out + result.err;
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                            [](char c) {
                                return (c != '\n' && static_cast<unsigned char>(c) < 32) ||
                                       static_cast<unsigned char>(c) >= 127;
                            }),
              0);
}

// What the user typed or wrote reaches the terminal with control characters replaced too: file
// names, configuration keys and encoding values, option names. Each case carries an erase-screen
// sequence that a terminal would obey.
TEST_F(PackCli, printsFileNamesAndConfigurationTextWithoutTerminalControls)
{
    const std::string erase = "\x1b[2J";
    writeBytes(path("key.toml"), "\"k\\u001b[2J\" = 1\n");
    writeBytes(path("value.toml"), "encoding = \"e\\u001b[2J\"\n");
    writeBytes(path("instrument.toml"), "[instrument.1]\nencoding = \"i\\u001b[2J\"\n");
    writeBytes(path("s" + erase + ".s3m"), std::string(song.begin(), song.end()));

    struct Case {
        std::string arguments;
        int status;
        std::string shown; // where the sequence stood, as printed
    };
    const std::string input = quoted("song.s3m");
    const std::string out = " -o " + quoted("out.bin");
    const Case cases[] = {
        {quoted("missing" + erase + ".s3m") + out, 1, "missing?[2J.s3m"},
        {quoted("s" + erase + ".s3m") + " -o " + quoted("o" + erase + ".bin"), 0, "s?[2J.s3m -> "},
        {input + out + " -c " + quoted("key.toml"), 1, "k?[2J is not a known setting"},
        {input + out + " -c " + quoted("value.toml"), 1, "\"e?[2J\""},
        {input + out + " -c " + quoted("instrument.toml"), 1, "\"i?[2J\""},
        {input + out + " -e '1=x" + erase + "'", 1, "1=x?[2J"},
        {input + out + " '--x" + erase + "'", 2, "--x?[2J"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.arguments, "LC_ALL=C ");
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.err;
        const std::string printed = result.out + result.err;
        EXPECT_NE(printed.find(c.shown), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
    }
}
