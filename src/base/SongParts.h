#pragma once

#include <cstdint>

namespace tinysong {

// The parts of the player that a song may need beyond the pattern replay and the mixer: its
// sample encodings and its devices. The loader records which ones an image uses
// (SongData::parts). Every build has them all, but a program that plays one song compiled into
// it can be built with only the parts that song uses (TINYSONG_SONG_PARTS, a mask of these
// bits): the code of the others is then never called and not in the program. Such a build
// refuses an image that needs a part it left out rather than play it wrong; the Windows build
// checks the song against its parts before it compiles anything (windows/CMakeLists.txt).
enum SongPart : uint32_t {
    partDeltaPcm = 1u << 0,
    partImaAdpcm = 1u << 1,
    partPartialStreams = 1u << 2,
    partPad = 1u << 3, // the pad generator device (instrument slot 12)
    partMasterEffects = 1u << 4, // the master effects device (the chunk list's "CODE")
};
constexpr uint32_t allSongParts = (1u << 5) - 1;

#if defined(TINYSONG_SONG_PARTS)
inline constexpr uint32_t builtSongParts = uint32_t(TINYSONG_SONG_PARTS) & allSongParts;
#else
inline constexpr uint32_t builtSongParts = allSongParts;
#endif

// Whether this build has the part: a constant, so that what it guards drops out where it is
// false.
constexpr bool builtWith(SongPart part)
{
    return (builtSongParts & part) != 0;
}

// The parts' names, as the programs print them and the build reads them, bit k the k-th.
inline constexpr const char* songPartNames[] = {"delta-pcm", "ima-adpcm", "partial-streams", "pad", "master-effects"};

} // namespace tinysong
