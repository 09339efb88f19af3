#pragma once

#include "module/SampleLimits.h"

#include <cstdint>

namespace tinysong {

struct SongData;

constexpr int32_t maxOrderCount = 256;
constexpr int32_t maxInstrumentCount = 99;
constexpr int32_t maxPatternCount = 256;

// Loads a module image into the song part of a Player prepared by initPlayer (or emptied by
// releaseModule and prepared again): header, order list, pan table, instruments with their sample data and
// devices, pattern stream and master device chunk. Call resetPlayer afterwards.
//
// Why a load failed.
enum class LoadFailure {
    none,
    malformed, // cut short or malformed (below)
    overBudget, // the image asks for more memory or synthesis than a load may take (SampleLimits.h)
    outOfMemory, // the machine's memory ran out; the image itself may be fine
    partLeftOut, // the image needs a part of the player that this build leaves out (base/SongParts.h)
};

// False when a required structure is cut short (header, order list, pointer lists, pan table,
// an instrument header, a device instrument's or generated sample's device chunk) or the image
// is malformed: orderCount above 256, instrumentCount above 99, patternCount above 256, a
// malformed pattern stream or partial stream, a sample that asks for more than the image can
// describe; when the load's memory or synthesis would pass its budget (the budget is charged
// before anything is allocated or rendered); or when memory runs out. `failure`, when not
// null, receives the reason. `limits` are the load's budgets; everything but a fuzz target
// loads with the defaults. Never throws. What was already loaded stays in the song;
// releaseModule frees it.
bool loadModule(SongData& song, const uint8_t* image, int32_t size, LoadFailure* failure = nullptr,
                const LoadLimits& limits = defaultLoadLimits);

// Frees everything a load hung on the song: decoded frames and planes of every instrument,
// every device instance with its parameter bytes and voice blocks, the master device included.
// The pointers are reset to null. The program never needs this (its Player lives for the whole
// run); tests, fuzzers and embedders that load many times do. Run initPlayer before loading
// into the Player again.
void releaseModule(SongData& song);

} // namespace tinysong
