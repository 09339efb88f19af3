#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where the rows of a packed image come from in the S3M it was packed from. The packer lays a
// song out in play order (pattern slot k is what order k plays) and, where the song needs it,
// on a finer row grid, so the image's orders, patterns and rows are not the ones the musician
// wrote. It says where they came from in a chunk of the image's chunk list, which players that
// do not know the tag pass over by its size:
//
//   tag "SPOS", body:
//   0  u8   version, 1
//   1  u8   the S3M's initial speed (ticks per row)
//   2  u8   the S3M's initial tempo
//   3  u8   0
//   4  u16  the S3M's order count
//   6  u16  n: slots of a row-for-row layout, then n times (u8 S3M order, u8 S3M pattern);
//           image row r of slot k is row r of that order (a skip slot holds 254, 254)
//   .. u16  m: S3M rows of a grid layout, then m times (u16 the image row, counted straight
//           through the slots, on which an S3M row starts; u8 order, u8 pattern, u8 row)
//
// Exactly one of n and m is non-zero. All numbers little-endian.
namespace tinysong {

constexpr char sourceMapTag[] = "SPOS";
constexpr uint8_t sourceMapVersion = 1;
constexpr uint8_t sourceSkipSlot = 254;

struct SourceSlot {
    uint8_t order;
    uint8_t pattern;
};

struct SourceRowStart {
    uint16_t imageRow;
    uint8_t order;
    uint8_t pattern;
    uint8_t row;
};

struct SourceMap {
    bool present = false;
    uint8_t initialSpeed = 0;
    uint8_t initialTempo = 0;
    int32_t orderCount = 0;
    std::vector<SourceSlot> slots;
    std::vector<SourceRowStart> rowStarts; // ascending image rows
};

// An S3M position: order, pattern, row and the ticks since the row began.
struct SourcePlace {
    int32_t order;
    int32_t pattern;
    int32_t row;
    int32_t tick;
    bool rowStart; // the image row begins an S3M row
};

// Reads the map from a custom image's chunk list; a map that is absent, cut short or
// inconsistent leaves `map` without one (present false): positions then are the image's own.
// Every read is bounded by the image. Allocates.
void readSourceMap(const uint8_t* image, size_t size, SourceMap& map);

// The S3M position of image order `order`, row `row`, tick `tick` (at `speed` ticks per image
// row). Without a map, or outside it, the image's own position.
SourcePlace locateSource(const SourceMap& map, int32_t order, int32_t pattern, int32_t row, int32_t tick,
                         int32_t speed);

} // namespace tinysong
