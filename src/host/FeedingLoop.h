#pragma once

namespace tinysong {

class BlockObserver;
class WaveOutput;
struct Player;
struct WaveRing;

// Keeps an opened output fed until the player raises songEnded (tested before the first pass
// and after every pass) or the output reports failed. Each pass handles the ring's current
// block: not done yet, sleep 1 ms; still held by the output, try again at once; otherwise clear
// done, render, show the observer (if any), convert in place, prepare, write, move on.
// Allocates nothing.
void feedOutput(WaveOutput& output, WaveRing& ring, Player& player, BlockObserver* observer);

} // namespace tinysong
