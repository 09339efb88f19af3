#pragma once

#include "PackError.h"
#include "S3mSong.h"

#include <array>
#include <vector>

// The module image has no order list: pattern slot k is what order k plays. So the packer lays
// the song out in the order it is heard, walking it as Scream Tracker 3 plays it:
//
// - Orders are taken one after the other; a pattern used by several orders is stored again.
//   "+++" orders become skip slots (the player passes over them as S3M does), and the first
//   "---" order or the end of the list ends the song.
// - A row with a pattern break (C) or an order jump (B) in a played channel leaves the pattern
//   after that row. The commands act in channel order, as in Scream Tracker 3: a B picks the
//   next order and sets the row back to 0, a C sets the row it starts at. So "B then C" enters
//   B's order at C's row, "C then B" enters it at row 0. A C reads its info as two decimal
//   digits: above 63 means row 0, a digit above 9 leaves the row as it was.
// - The player only knows "next slot at row t" (its C). A jump to any other order is laid out
//   by appending the target order as the next slot, and the break row keeps a single C with
//   the entry row. Rows before a slot's entry row and after its break row are never played.
// - The walk stops when it would enter an order at a row it has entered before: from there a
//   song repeats forever, so the image ends the song at that point (the break row still
//   carries its C, which now leaves the last slot and ends the song).
namespace tinysong::pack {

struct LayoutSlot {
    bool skip = false; // a "+++" order
    int order = 0; // the S3M order that this slot plays
    int pattern = 0; // its S3M pattern number (unused for a skip slot)
    int firstRow = 0; // the entry row
    int lastRow = 63; // the last row played
    bool breaks = false; // leaves at lastRow through a C (or a B rewritten as one)
    int breakTargetRow = 0; // entry row of the next slot
    int breakChannel = -1; // the channel whose cell keeps the one C of the break row
    bool jumped = false; // the break came from a B (or a C that a B overrode)
};

struct PlayOrderLayout {
    std::vector<LayoutSlot> slots;
    bool endsInLoop = false; // the walk stopped at a repeat
    int loopOrder = -1; // where the song would have gone on: order and row
    int loopRow = 0;
    std::vector<int> unplayedOrders; // orders that hold a pattern but are never reached
};

constexpr int maxLayoutSlots = 256;

// channelPlayed says which channels' cells take part (enabled PCM channels). Throws PackError
// when the song plays more than 256 orders, or none at all.
PlayOrderLayout layOutPlayOrder(const S3mSong& song, const std::array<bool, s3mChannelCount>& channelPlayed);

// Looks at one row for B and C in the played channels. Fills the slot's break fields and the
// next position; false when the row does not leave the pattern.
bool findRowBreak(const std::array<S3mCell, s3mChannelCount>& row,
                  const std::array<bool, s3mChannelCount>& channelPlayed, int currentOrder, LayoutSlot& slot,
                  int& nextOrder, int& nextRow);

// The row a C command's info byte names, as Scream Tracker 3 reads it: two decimal digits,
// row 0 when the result is above 63, previous when a digit is above 9.
int patternBreakRow(uint8_t info, int previous);

} // namespace tinysong::pack
