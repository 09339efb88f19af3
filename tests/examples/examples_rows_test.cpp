// Runs the tinysong-rows example as its user would: --help answers with the usage, a wrong
// option is a usage error, and Ctrl-C (SIGINT) stops playback at once. SDL's dummy driver
// stands in for a sound card; it takes the sound at the real-time rate.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string binary = std::string(TINYSONG_BINARY_DIR) + "/examples/tinysong-rows";

// The program running with its standard output and error in one pipe.
class RowsProgram {
public:
    explicit RowsProgram(const std::vector<std::string>& arguments)
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        output_ = pipeEnds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);

        std::vector<std::string> environment{"SDL_AUDIODRIVER=dummy"};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string(*variable).rfind("SDL_AUDIODRIVER=", 0) != 0)
                environment.push_back(*variable);
        std::vector<std::string> command{binary};
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, pointers(command).data(),
                        pointers(environment).data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
    }
    ~RowsProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            ::close(output_);
    }
    RowsProgram(const RowsProgram&) = delete;
    RowsProgram& operator=(const RowsProgram&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& output() const { return text_; }

    // Reads output until it holds needle, the output ends or the time is up.
    bool readUntil(const std::string& needle, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (text_.find(needle) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(int(left.count())))
                return false;
        }
        return true;
    }

    void signal(int number) { ::kill(pid_, number); }

    // The exit code once the program has ended within the limit, its output read to the end;
    // -1 if it is still running then or did not exit normally.
    int exitCode(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                while (readSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            readSome(50);
        }
    }

private:
    static std::vector<char*> pointers(std::vector<std::string>& strings)
    {
        std::vector<char*> result;
        for (std::string& text : strings)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    bool readSome(int milliseconds)
    {
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        text_.append(buffer, size_t(got));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

} // namespace

TEST(RowsExample, helpPrintsTheUsageAndWrongArgumentsAreUsageErrors)
{
    if (!std::filesystem::exists(binary))
        GTEST_SKIP() << binary << " is not built (TINYSONG_BUILD_EXAMPLES is off)";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: tinysong-rows [--forever] [IMAGE]"},
        {{"-h"}, 0, "Ctrl-C stops it"},
        {{"--fast"}, 2, "unknown option --fast"},
        {{"one.bin", "two.bin"}, 2, "one image at a time"},
        {{"/nonexistent/song.bin"}, 1, "cannot read /nonexistent/song.bin"},
    };
    for (const Case& c : cases) {
        RowsProgram run(c.arguments);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.exitCode(std::chrono::seconds(20)), c.exitCode) << c.arguments[0];
        EXPECT_NE(run.output().find(c.said), std::string::npos) << c.arguments[0] << ": " << run.output();
    }
}

// The built-in song lasts two and a half minutes; interrupted once its rows are printed, the
// program must end within seconds, with the interrupted exit code.
TEST(RowsExample, ctrlCStopsPlayback)
{
    if (!std::filesystem::exists(binary))
        GTEST_SKIP() << binary << " is not built (TINYSONG_BUILD_EXAMPLES is off)";
    RowsProgram run({});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.readUntil("heard     row", std::chrono::seconds(60))) << run.output();
    ASSERT_TRUE(run.readUntil("\n0:00.", std::chrono::seconds(20))) << run.output(); // its first row, heard
    run.signal(SIGINT);
    EXPECT_EQ(run.exitCode(std::chrono::seconds(10)), 130) << run.output();
}
