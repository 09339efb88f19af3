/*
 * Writes the rendered song to a WAV, RF64 or FLAC file through libsndfile. open creates a
 * temporary file beside the target and hands it to libsndfile. Blocks then reach writeFrames
 * through one of two routes: write carries the 16-bit blocks a WaveOutput receives, and
 * blockRendered carries float frames. writeFrames drops frames of the wrong kind, so each block
 * lands once, in one format. commit syncs and closes the file, checks for write errors,
 * interruption and the file-size limit, then renames the temporary file over the target. On any
 * failure, fail keeps the first message and discard closes the file and removes the temporary one;
 * the destructor also discards.
 */
#include "FileSink.h"

#include "FileIo.h"
#include "Interruption.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tinysong::cli {

namespace {

// Only a dot after the last slash counts: "a.b/song" has no extension, and "Song.WAV" gives
// ".wav".
std::string lowerCaseExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

} // namespace

// On false, container keeps whatever value the caller gave it.
bool containerForPath(const std::string& path, FileContainer& container)
{
    const std::string extension = lowerCaseExtension(path);
    if (extension == ".wav") {
        container = FileContainer::wav;
        return true;
    }
    if (extension == ".flac") {
        container = FileContainer::flac;
        return true;
    }
    return false;
}

bool fitContainerToLength(FileContainer& container, FileSamples samples, int64_t frames, std::string& error)
{
    // Two channels of 2-byte or 4-byte samples.
    const int64_t bytesPerFrame = samples == FileSamples::float32 ? 8 : 4;
    if (container == FileContainer::wav) {
        // The RIFF size counts everything after the first 8 bytes: the header chunks (under 200
        // bytes as libsndfile writes them; 4 KiB leaves room) and the data.
        constexpr int64_t largestRiffSize = 0xFFFFFFFFll;
        constexpr int64_t headerAllowance = 4096;
        // For 16-bit output the limit is (4294967295 - 4096) / 4 = 1073740799 frames, about 6.8
        // hours at 44,100 Hz. Float output reaches half that before switching to RF64.
        if (frames > (largestRiffSize - headerAllowance) / bytesPerFrame)
            container = FileContainer::rf64;
    }
    // Runs after the WAV branch, so only a .flac target can fail; 2^36 is 68719476736 frames.
    if (container == FileContainer::flac && frames >= (int64_t(1) << 36)) {
        error = "FLAC counts at most 2^36 frames; write this song as .wav (RF64)";
        return false;
    }
    return true;
}

FileSink::FileSink(std::string target, FileContainer container, FileSamples samples)
    : target_(std::move(target))
    , container_(container)
    , samples_(samples)
{}

FileSink::~FileSink()
{
    discard();
}

// Only the first message is kept; later failures, often consequences of it, do not overwrite it.
void FileSink::fail(std::string message)
{
    if (!failed_)
        error_ = std::move(message);
    failed_ = true;
}

// Can run more than once, because file_ is cleared after closing. commit clears temporary_ after
// the rename, so the destructor's call no longer names the finished file.
void FileSink::discard()
{
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    pack::removeTemporaryFile(temporary_);
}

// Also true on a signal or on the file-size limit, so the render loop stops even before any write
// has failed.
bool FileSink::failed() const
{
    return failed_ || pack::interrupted() || pack::fileSizeLimitReached();
}

bool FileSink::open(const WaveFormat& format)
{
    // Created in the target's directory, so commit's rename never moves the data to another
    // directory.
    const int descriptor = pack::createTemporaryFileBeside(target_, temporary_);
    if (descriptor < 0) {
        error_ = "cannot create a file beside '" + target_ + "': " + std::strerror(errno);
        return false;
    }

    SF_INFO info{};
    info.samplerate = int(format.samplesPerSecond);
    info.channels = int(format.channels);
    const int major = container_ == FileContainer::flac   ? SF_FORMAT_FLAC
                      : container_ == FileContainer::rf64 ? SF_FORMAT_RF64
                                                          : SF_FORMAT_WAV;
    const int subtype = samples_ == FileSamples::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    // For example, FLAC with 16-bit samples gives SF_FORMAT_FLAC | SF_FORMAT_PCM_16. A pairing
    // libsndfile cannot store is refused by sf_format_check.
    info.format = major | subtype;
    if (!sf_format_check(&info)) {
        ::close(descriptor);
        discard();
        error_ = "this sample format cannot be stored in '" + target_ + "'";
        return false;
    }
    // SF_TRUE hands the descriptor to libsndfile, so sf_close closes it and only failed opens
    // close it here.
    file_ = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        error_ = "cannot write '" + target_ + "': " + sf_strerror(nullptr);
        ::close(descriptor);
        discard();
        return false;
    }
    return true;
}

WaveRelease FileSink::unprepare(WaveHeader& header)
{
    clearHeaderFlags(header, waveHeaderPrepared);
    return WaveRelease::released;
}

void FileSink::prepare(WaveHeader& header)
{
    setHeaderFlags(header, waveHeaderPrepared);
}

void FileSink::blockRendered(const Player&, const StereoFrame* frames, int32_t frameCount)
{
    static_assert(sizeof(StereoFrame) == 2 * sizeof(float));
    // Ignored by writeFrames in pcm16 mode, so observing the loop costs nothing there.
    writeFrames(reinterpret_cast<const float*>(frames), frameCount);
}

void FileSink::writeFrames(const float* interleaved, int32_t frameCount)
{
    if (samples_ != FileSamples::float32 || file_ == nullptr || failed_)
        return;
    const sf_count_t written = sf_writef_float(file_, interleaved, frameCount);
    // A short write counts as failure, and framesWritten_ grows only by complete writes.
    if (written != frameCount)
        fail("cannot write '" + target_ + "': " + sf_strerror(file_));
    else
        framesWritten_ += written;
}

void FileSink::writeFrames(const int16_t* interleaved, int32_t frameCount)
{
    if (samples_ != FileSamples::pcm16 || file_ == nullptr || failed_)
        return;
    const sf_count_t written = sf_writef_short(file_, interleaved, frameCount);
    if (written != frameCount)
        fail("cannot write '" + target_ + "': " + sf_strerror(file_));
    else
        framesWritten_ += written;
}

void FileSink::write(WaveHeader& header)
{
    if (samples_ == FileSamples::pcm16 && file_ != nullptr && !failed_) {
        // Copied out rather than read through a short pointer: the block's memory held floats
        // a moment ago.
        const uint32_t bytes = std::min<uint32_t>(header.bufferLength, sizeof pcm_);
        std::memcpy(pcm_, header.data, bytes);
        writeFrames(pcm_, int32_t(bytes / 4));
    }
    // Nothing waits for a file: the block counts as played as soon as it is written.
    setHeaderFlags(header, waveHeaderDone);
}

bool FileSink::commit()
{
    if (file_ == nullptr) {
        fail("'" + target_ + "' was never opened");
        discard();
        return false;
    }
    if (!failed_) {
        // Synced before closing so that write errors show in sf_error while the handle still
        // exists.
        sf_write_sync(file_);
        if (sf_error(file_) != SF_ERR_NO_ERROR)
            fail("cannot write '" + target_ + "': " + sf_strerror(file_));
    }
    // Closed whether or not something failed, so that discard is left only with removing the file.
    const int closeResult = sf_close(file_);
    file_ = nullptr;
    if (!failed_ && closeResult != 0)
        fail("cannot finish '" + target_ + "': " + sf_error_number(closeResult));
    // Checked after closing, so a signal that came during the final flush still keeps the target
    // untouched.
    if (!failed_ && pack::interrupted())
        fail("interrupted");
    // A SIGXFSZ that came without a failed write (sent from outside) stops the render as the
    // limit itself would.
    if (!failed_ && pack::fileSizeLimitReached())
        fail("cannot write '" + target_ + "': the file-size limit was reached (SIGXFSZ)");
    if (failed_) {
        discard();
        return false;
    }
    // The only step that touches the target; until it succeeds, an existing file of that name is
    // intact.
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail("cannot replace '" + target_ + "': " + std::strerror(errno));
        discard();
        return false;
    }
    // No file is to be removed on a signal from here on: the temporary name is gone, and the
    // finished file carries the target's name.
    pack::setFileToRemoveOnSignal(nullptr);
    temporary_.clear();
    return true;
}

} // namespace tinysong::cli
