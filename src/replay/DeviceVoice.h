#pragma once

namespace tinysong {

struct Channel;

// Note events from the channel pass to the device that renders the channel's instrument.
// Each call enters the voice block (writes its header) first, and does
// nothing when the instrument has no such device, entry or voice block.

// noteOn with the channel's note, on the channel's voice block.
void sendNoteOn(Channel& channel);

// noteRelease on the channel's voice block, for a device instrument (type 8) only.
void sendNoteRelease(Channel& channel);

// Copies the device voice state of channel from onto the voice block of channel to, so the
// background channel carries the voice on. Device instruments (type 8) only.
void copyDeviceVoice(const Channel& from, int toIndex);

} // namespace tinysong
