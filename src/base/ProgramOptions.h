#pragma once

namespace tinysong {

// Whether the core keeps what only the embedding interface uses: the devices' compact copies of
// their state for seek snapshots, and the host's channel mutes and level metering. A program
// that plays its one song and nothing else (the Windows programs, built with
// TINYSONG_PROGRAM_ONLY) leaves them out. A constant rather than #if blocks, so that both forms
// are always compiled and checked; without it a snapshot would still be exact, through the
// byte-for-byte copy of the voice blocks.
#if defined(TINYSONG_PROGRAM_ONLY)
inline constexpr bool embeddingControls = false;
#else
inline constexpr bool embeddingControls = true;
#endif

// Whether seeks may restore snapshots of the song's state (the pool that setSnapshots and
// prepareSeeking reserve). The Windows library leaves them out (TINYSONG_NO_SEEK_SNAPSHOTS): an
// intro plays its song from the start, and the copy routines of every part cost more bytes than
// the rest of its interface. Without them a seek is as exact, rendering on from the song's first
// frame, and the pool is off as a budget too small for one snapshot leaves it.
#if defined(TINYSONG_PROGRAM_ONLY) || defined(TINYSONG_NO_SEEK_SNAPSHOTS)
inline constexpr bool seekSnapshots = false;
#else
inline constexpr bool seekSnapshots = embeddingControls;
#endif

} // namespace tinysong
