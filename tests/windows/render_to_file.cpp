// A test program of the Windows build: the Windows host loop with its compiled-in image, but
// writing every block to a file instead of the wave-out device, as fast as it can. Its output
// is compared with the Linux build's offline render of the same image, which shows what the
// two builds' arithmetic (and their C runtimes' sin, exp and pow) make of the same song.
//
//   tinysong-*-render.exe OUTPUT.raw    raw signed 16-bit little-endian stereo at 44,100 Hz

#include "Runtime.h"
#include "TestOutput.h"
#include "data/BuiltinSong.h"
#include "host/PlayModule.h"
#include "host/WaveOutput.h"

#include <windows.h>

namespace {

using namespace tinysong;

// Every block counts as played the moment it is written.
class FileOutput final : public WaveOutput {
public:
    explicit FileOutput(HANDLE file)
        : file_(file)
    {}

    bool open(const WaveFormat&) override { return true; }
    WaveRelease unprepare(WaveHeader&) override { return WaveRelease::released; }
    void prepare(WaveHeader&) override {}
    void write(WaveHeader& header) override
    {
        DWORD written = 0;
        if (!WriteFile(file_, header.data, header.bufferLength, &written, nullptr) || written != header.bufferLength)
            failed_ = true;
        setHeaderFlags(header, waveHeaderDone);
    }
    void sleep() override { Sleep(1); }
    bool failed() const override { return failed_; }

private:
    HANDLE file_;
    bool failed_ = false;
};

} // namespace

int runProgram()
{
    using namespace tinysong::windowstest;
    const char* path = firstArgument();
    if (path == nullptr) {
        write(Stream::error, "usage: tinysong-render.exe OUTPUT.raw\n");
        return 2;
    }
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        write(Stream::error, "cannot create ");
        write(Stream::error, path);
        write(Stream::error, "\n");
        return 1;
    }
    static FileOutput output(file);
    const PlayStatus status = playModule(output, builtinSong, builtinSongSize);
    CloseHandle(file);
    if (status != PlayStatus::finished) {
        write(Stream::error, "the render did not finish (status ");
        writeDecimal(Stream::error, int(status));
        write(Stream::error, ")\n");
        return 1;
    }
    return 0;
}
