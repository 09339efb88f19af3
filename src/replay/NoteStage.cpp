#include "replay/NoteStage.h"

#include "replay/DeviceVoice.h"
#include "replay/Pitch.h"
#include "replay/Player.h"

#include <cstring>

namespace tinysong {

namespace {

// A device instrument with flag bit 7 keeps its sounding voice across notes: the device
// itself handles the change, so no hand-over happens.
bool keepsVoice(const Channel& channel)
{
    return channel.active == 1 && channel.instrument != nullptr &&
           channel.instrument->header.type() == instrumentDevice &&
           (channel.instrument->header.flags() & flagKeepVoice) != 0;
}

// A note (0..193), an instrument number or both: set up the voice.
void triggerNote(Player& player, Channel& channel, ChannelTickValues& values, int note, int instrumentNumber)
{
    if (keepsVoice(channel))
        channel.lastOutput = StereoFrame{0.0f, 0.0f};
    else
        handOverVoice(player, channel);

    bool restart = false;
    if (note < noteCount) {
        channel.note = note;
        restart = true;
    }
    if (instrumentNumber != 0) {
        if (instrumentNumber > lastInstrumentSlot)
            instrumentNumber = lastInstrumentSlot;
        if (instrumentNumber != channel.instrumentNumber)
            restart = true;
        channel.instrumentNumber = instrumentNumber;
        channel.instrument = &player.instruments[instrumentNumber];
        channel.volume = double(channel.instrument->header.volume());
    }
    if (channel.instrument == nullptr) {
        channel.active = 0;
        return;
    }
    if (note < noteCount)
        setNotePeriod(player, channel, note);

    values.noteStarted = true;
    channel.shortRamp = 0;
    channel.fadeTicks = 0;
    channel.triggered = 1;
    if (restart || channel.active == 0)
        channel.position = int64_t(values.sampleOffset) << 32; // frame index high, fraction 0
    if (note < noteCount)
        channel.active = 1;
}

} // namespace

void handOverVoice(Player& player, Channel& channel)
{
    const int p = channel.index;
    const int b = p + patternChannelCount;
    sendNoteRelease(channel);
    copyDeviceVoice(channel, b);
    std::memcpy(player.channelParams[b], player.channelParams[p], sizeof player.channelParams[p]);

    Channel& background = player.channels[b];
    std::memcpy(static_cast<void*>(&background), &channel, sizeof(Channel));
    bindChannel(player, background, b);
    background.cutTick = player.tick; // the pass reaches b later in this tick and starts its fade

    channel.lastOutput = StereoFrame{0.0f, 0.0f}; // the background copy carries it on
}

void runNoteStage(Player& player, Channel& channel, ChannelTickValues& values)
{
    const PatternCell& cell = channel.cell;
    const int note = cell.note;
    const int instrumentNumber = cell.instrument;

    if (note == noteCut)
        channel.cutTick = player.tick;
    else if (note == noteRelease)
        sendNoteRelease(channel);
    else if (note < noteCount || instrumentNumber != 0)
        triggerNote(player, channel, values, note, instrumentNumber);

    if (cell.volume != volumeNone)
        channel.volume = double(cell.volume); // no clamp: the gains limit it to 64
}

} // namespace tinysong
