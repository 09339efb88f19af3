#include "SongFeed.h"

#include "host/FeedingLoop.h"
#include "host/WaveRing.h"

#include <tinysong/tinysong.h>

namespace tinysong::cli {

namespace {

// Too large for a stack; one run plays one song.
WaveRing ring;

// The song's 16-bit blocks pulled through the embedding interface, whole blocks at a time, so a
// song played once runs out exactly at a block's end.
class SongBlockSource : public BlockSource {
public:
    SongBlockSource(Song& song, const std::function<void()>& afterBlock)
        : song_(song)
        , afterBlock_(afterBlock)
    {}

    bool finished() const override { return song_.finished(); }

    void fill(WaveRing&, WaveHeader& header) override
    {
        song_.render(reinterpret_cast<int16_t*>(header.data), size_t(Song::blockFrames));
        if (afterBlock_)
            afterBlock_();
    }

private:
    Song& song_;
    const std::function<void()>& afterBlock_;
};

} // namespace

void feedOutputFromSong(WaveOutput& output, Song& song, const std::function<void()>& afterBlock)
{
    initWaveRing(ring);
    SongBlockSource source(song, afterBlock);
    feedOutput(output, ring, source);
}

} // namespace tinysong::cli
