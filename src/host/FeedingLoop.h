#pragma once

namespace tinysong {

class BlockObserver;
class WaveOutput;
struct Player;
struct WaveHeader;
struct WaveRing;

// Where the feeding loop takes its blocks from: whether the song is over, and the next block's
// 2048 frames as 16-bit samples in the header's memory.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    virtual bool finished() const = 0;
    virtual void fill(WaveRing& ring, WaveHeader& header) = 0;
};

// Keeps an opened output fed until the source is finished (tested before the first pass and
// after every pass) or the output reports failed. Each pass handles the ring's current block:
// not done yet, sleep 1 ms; still held by the output, try again at once; otherwise clear done,
// fill, prepare, write, move on. Allocates nothing. This is the one loop every host uses.
void feedOutput(WaveOutput& output, WaveRing& ring, BlockSource& source);

// The loop over a Player: render, show the observer (if any), convert in place; finished once
// the player raises songEnded.
void feedOutput(WaveOutput& output, WaveRing& ring, Player& player, BlockObserver* observer);

} // namespace tinysong
