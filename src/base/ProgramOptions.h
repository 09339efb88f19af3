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

} // namespace tinysong
