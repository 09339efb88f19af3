/*
 * Checks what the player does when it reads a row. This covers the pitch a note gets, what happens
 * to the old voice when a new note or instrument replaces it, and the stereo gains and their
 * ramps. It also covers cuts, volume column 0, instrument numbers out of range, disabled and muted
 * channels, and the note-on and release calls a device instrument gets. Several tests play the
 * mixer's part between ticks by setting gains, positions and last outputs. The device tests log
 * each callback in a global list through a DeviceInstance owned by a fixture.
 */
#include "TestSong.h"

#include "replay/Pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tinysong;
using tinysong::test::TestSong;

namespace {

// A whole frame number in the upper 32 bits of a channel position.
int64_t framePosition(int frame)
{
    return int64_t(frame) << 32;
}

// stepFixed is the step in 32.32 fixed point, and stepTolerance is the slack allowed for its
// rounding.
struct PitchCase {
    const char* name;
    int note;
    uint32_t c2Speed;
    bool amigaLimits;
    double period;
    double frequency;
    int64_t stepFixed;
    int64_t stepTolerance;
};

} // namespace

// Note 48 at c2Speed 8363 gets period 1712, a step of 324 / 1712 = 0.1893 (812832596 in 32.32) and
// frequency 447902.96779462486 / 1712 = 261.6 Hz. A c2Speed of 18000 shrinks the period by 8363 /
// 18000 and so raises the step, yet the frequency stays that of the note. The Amiga limits clamp
// the period to the range 453..3424.
TEST(RowProcessingPitch, notePeriodFrequencyAndStep)
{
    const PitchCase cases[] = {
        {"middle C at 8363", 48, 8363, false, 1712.0, 261.6255653, 812832596, 1},
        {"c2Speed 0 plays as 8363", 48, 0, false, 1712.0, 261.6255653, 812832596, 1},
        {"same note at 18000 Hz", 48, 18000, false, 1712.0 * 8363.0 / 18000.0, 261.6255653, 1749490222, 2},
        {"an octave up", 60, 8363, false, 856.0, 523.2511306, 1625665192, 2},
        {"amiga limits clamp note 0 to 3424", 0, 8363, true, 3424.0, 447902.96779462486 / 3424.0, 406416298, 1},
        {"amiga limits clamp a high note to 453", 120, 8363, true, 453.0, 447902.96779462486 / 453.0, 3071897139, 1},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSong song;
        song.sampleInstrument(1, c.c2Speed);
        song.note(0, 0, c.note, 1);
        if (c.amigaLimits)
            song.setAmigaLimits();
        song.start();
        song.tick();

        const Channel& channel = song.channel(0);
        EXPECT_EQ(channel.active, 1);
        EXPECT_NEAR(channel.period, c.period, 1e-9 * c.period);
        EXPECT_NEAR(channel.frequency, c.frequency, 1e-7);
        // frequencyRatio is the frequency in cycles per output frame, that is frequency / 44100 as
        // a float.
        EXPECT_EQ(channel.frequencyRatio, float(channel.frequency * 2.2675736961451248e-05));
        EXPECT_NEAR(double(channel.stepFixed), double(c.stepFixed), double(c.stepTolerance));
        EXPECT_EQ(channel.step, 324.0 / channel.period);
    }
}

// A c2Speed of 0x80000000 is read as 2147483648, not as a negative number. The period becomes 1712
// * 8363 / 2147483648, written here as 229079296 / 2^31 / 16, and the step stays positive.
TEST(RowProcessingPitch, c2SpeedIsReadUnsigned)
{
    TestSong song;
    song.sampleInstrument(1, 0x80000000u);
    song.note(0, 0, 48, 1);
    song.start();
    song.tick();
    const Channel& channel = song.channel(0);
    EXPECT_NEAR(channel.period, 229079296.0 / 2147483648.0 / 16.0, 1e-12);
    EXPECT_GT(channel.stepFixed, 0);
    EXPECT_EQ(channel.active, 1);
}

// stepToFixed scales by 2^32 and rounds exact halves to the even integer. So 0.5 units gives 0,
// and 1.5 and 2.5 units both give 2, while a hair above 2.5 gives 3.
TEST(RowProcessingPitch, fixedStepRoundsHalvesToEven)
{
    const double unit = 1.0 / 4294967296.0;
    struct Case {
        double step;
        int64_t fixed;
    } cases[] = {
        {0.5 * unit, 0}, {1.5 * unit, 2}, {2.5 * unit, 2}, {2.5000001 * unit, 3}, {1.0, 4294967296}, {0.25, 1073741824},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stepToFixed(c.step), c.fixed) << c.step / unit;
}

namespace {

// Sets up a sounding voice on channel 0 (note 48, instrument 1 at volume 64) and a second
// trigger on row 1; returns after the first tick of row 1. The mixer's part is simulated: the
// first voice's gains have reached their targets and it has produced an output frame.
void playTwoNotes(TestSong& song, uint8_t flags, PatternCell second)
{
    // Instrument 2 has its own c2Speed and volume, so tests can tell which instrument the channel
    // ended up with.
    song.sampleInstrument(1, 8363, 64, flags);
    song.sampleInstrument(2, 16726, 32, flags);
    song.setSpeed(1);
    song.note(0, 0, 48, 1);
    song.setCell(0, 1, 0, second);
    // This marker byte in channel 0's parameter block must turn up in channel 32's block after a
    // hand-over.
    song.player().channelParams[0][5] = 9;
    song.start();
    song.tick();
    Channel& channel = song.channel(0);
    // The old voice is set at its target gain with no ramp running, so the ramp fields after the
    // next row come only from what that row does.
    channel.gain = channel.gainTarget;
    channel.gainRampLeft = 0;
    channel.lastOutput = StereoFrame{0.25f, -0.5f};
    // A known last output and position that the hand-over must carry to channel 32.
    channel.position = framePosition(1000);
    song.tick();
}

} // namespace

// A new note on a sounding channel copies the old voice to channel 32 with volume 0 and a zero
// gain target. The copy fades over half a tick, so gainStep brings the current gain to 0 in
// samplesPerTick / 2 frames. The pattern channel starts again at position 0, with period 856 for
// note 60 and a cleared lastOutput.
TEST(RowProcessingHandOver, backgroundCarriesTheOldVoiceAndFadesWithinHalfATick)
{
    TestSong song;
    playTwoNotes(song, 0, PatternCell{60, 1, volumeNone, 0, 0});
    const Player& player = song.player();
    const Channel& pattern = song.channel(0);
    const Channel& background = song.channel(32);
    const int32_t halfTick = player.samplesPerTick / 2;

    EXPECT_EQ(background.parent, &pattern);
    EXPECT_EQ(background.index, 32);
    EXPECT_EQ(background.params, player.channelParams[32]);
    EXPECT_EQ(player.channelParams[32][5], 9);
    EXPECT_EQ(background.active, 1);
    EXPECT_NEAR(background.period, 1712.0, 1e-9);
    EXPECT_EQ(background.position, framePosition(1000));
    EXPECT_EQ(background.lastOutput.left, 0.25f);
    EXPECT_EQ(background.lastOutput.right, -0.5f);
    EXPECT_EQ(background.cutTick, 0);
    EXPECT_EQ(background.volume, 0.0);
    EXPECT_EQ(background.fadeTicks, 1);
    EXPECT_EQ(background.gainTarget.left, 0.0f);
    EXPECT_EQ(background.gainTarget.right, 0.0f);
    EXPECT_EQ(background.gainRampLeft, halfTick);
    EXPECT_EQ(background.gainStep.left, -background.gain.left / float(halfTick));

    EXPECT_EQ(pattern.lastOutput.left, 0.0f);
    EXPECT_EQ(pattern.lastOutput.right, 0.0f);
    EXPECT_NEAR(pattern.period, 856.0, 1e-9);
    EXPECT_EQ(pattern.position, 0);

    // Next tick the copy stops: its last output goes into the click tail.
    song.tick();
    EXPECT_EQ(background.active, 0);
    EXPECT_EQ(background.note, noteNone);
    EXPECT_EQ(background.clickTail.left, 0.25f);
    EXPECT_EQ(background.clickTail.right, -0.5f);
    EXPECT_EQ(background.lastOutput.left, 0.0f);
}

// A new note starts at gain 0 and ramps to its target over a full tick. The exception is a custom
// module whose instrument lacks flagSoftAttack, where the note starts at the target.
TEST(RowProcessingHandOver, newNoteGainStartDependsOnModuleKindAndSoftAttack)
{
    struct Case {
        const char* name;
        bool custom;
        uint8_t flags;
        bool startsAtTarget;
    } cases[] = {
        {"plain module fades in", false, 0, false},
        {"custom module starts at its level", true, 0, true},
        {"custom module with soft attack fades in", true, flagSoftAttack, false},
        {"plain module with soft attack fades in", false, flagSoftAttack, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSong song;
        if (c.custom)
            song.setCustomModule();
        playTwoNotes(song, c.flags, PatternCell{60, 1, volumeNone, 0, 0});
        const Channel& pattern = song.channel(0);
        const int32_t tick = song.player().samplesPerTick;
        ASSERT_GT(pattern.gainTarget.left, 0.0f);
        if (c.startsAtTarget) {
            EXPECT_EQ(pattern.gain.left, pattern.gainTarget.left);
            EXPECT_EQ(pattern.gain.right, pattern.gainTarget.right);
            EXPECT_EQ(pattern.gainRampLeft, 0);
            EXPECT_EQ(pattern.gainStep.left, 0.0f);
        } else {
            EXPECT_EQ(pattern.gain.left, 0.0f);
            EXPECT_EQ(pattern.gain.right, 0.0f);
            EXPECT_EQ(pattern.gainRampLeft, tick);
            EXPECT_EQ(pattern.gainStep.left, pattern.gainTarget.left / float(tick));
        }
        // Whatever the module kind, the old voice fades on the background channel.
        EXPECT_EQ(song.channel(32).gainRampLeft, tick / 2);
    }
}

// The gains follow a linear pan law: left = (1 - pan / 256) * volume / 64 and right = pan / 256 *
// volume / 64. Pan byte 0x28 gives pan 137, so at volume 32 the left gain is (1 - 137 / 256) *
// 0.5.
TEST(RowProcessingGains, linearPanLawOnTheFirstTick)
{
    struct Case {
        uint8_t panByte;
        int volume;
        float left;
        float right;
    } cases[] = {
        {0x20, 64, 1.0f, 0.0f}, // pan 0: all left
        {0x2F, 64, 0.0f, 1.0f}, // pan 256: all right
        {0x28, 64, float((1.0 - 137.0 / 256.0)), float(137.0 / 256.0)},
        {0x28, 32, float((1.0 - 137.0 / 256.0) * 0.5), float(137.0 / 256.0 * 0.5)},
        {0x20, 80, 1.0f, 0.0f}, // volumes above 64 act as 64
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pan byte " << int(c.panByte) << " volume " << c.volume);
        TestSong song;
        song.setPanTable();
        song.player().channelPan[0] = c.panByte;
        song.setCustomModule();
        song.sampleInstrument(1, 8363, c.volume);
        song.note(0, 0, 48, 1);
        song.start();
        song.tick();
        const Channel& channel = song.channel(0);
        EXPECT_EQ(channel.gainTarget.left, c.left);
        EXPECT_EQ(channel.gainTarget.right, c.right);
        EXPECT_EQ(channel.volume, double(c.volume)); // stored unclamped
        // The first tick after a reset snaps the channel gain.
        EXPECT_EQ(channel.channelGain.current, 1.0f);
        EXPECT_EQ(channel.channelGain.framesLeft, 0);
        EXPECT_EQ(channel.channelGain.target, 1.0f);
    }
}

// Any comparison with NaN is false, so a NaN gain never counts as at its target, and the next tick
// arms a ramp of a full tick.
TEST(RowProcessingGains, aNaNGainCountsAsDifferentAndArmsARamp)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.note(0, 0, 48, 1);
    song.start();
    song.tick();
    Channel& channel = song.channel(0);
    channel.gain = channel.gainTarget;
    channel.gainRampLeft = 0;
    song.tick();
    EXPECT_EQ(channel.gainRampLeft, 0); // at the target: the ramp fields stay as they are

    channel.gain.right = std::nanf("");
    song.tick();
    EXPECT_EQ(channel.gainRampLeft, song.player().samplesPerTick);
}

// A note cut sets the volume and gain target to 0 on the row's first tick, with a short half-tick
// ramp, but it keeps the voice and its note. The next tick stops the voice and moves its
// lastOutput into clickTail.
TEST(RowProcessingCut, noteCutSilencesInTheRowsFirstTickAndStopsOnTheNext)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.note(0, 0, 48, 1);
    song.note(1, 0, noteCut, 0);
    song.start();
    song.tickUntil(0, 5);
    Channel& channel = song.channel(0);
    ASSERT_EQ(channel.active, 1);
    // Playing the mixer's part: the gain is at its target, and this last output must reappear in
    // clickTail.
    channel.gain = channel.gainTarget;
    channel.gainRampLeft = 0;
    channel.lastOutput = StereoFrame{0.5f, 0.125f};

    song.tick(); // row 1, tick 0
    const int32_t halfTick = song.player().samplesPerTick / 2;
    EXPECT_EQ(channel.volume, 0.0);
    EXPECT_EQ(channel.gainTarget.left, 0.0f);
    EXPECT_EQ(channel.gainTarget.right, 0.0f);
    EXPECT_EQ(channel.shortRamp, 1);
    EXPECT_EQ(channel.gainRampLeft, halfTick);
    EXPECT_EQ(channel.gainStep.left, -channel.gain.left / float(halfTick));
    EXPECT_EQ(channel.active, 1);
    EXPECT_EQ(channel.note, 48);
    // A cut is not a hand-over: the background channel never saw the voice.
    EXPECT_EQ(song.channel(32).active, 0);

    song.tick(); // tick 1
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.note, noteNone);
    EXPECT_EQ(channel.clickTail.left, 0.5f);
    EXPECT_EQ(channel.clickTail.right, 0.125f);
    EXPECT_EQ(channel.lastOutput.left, 0.0f);
}

// Volume column 0 ramps to silence over a whole tick, not half a tick. The voice stays active at
// its position through the rest of the row.
TEST(RowProcessingVolume, volumeColumnZeroRampsToSilenceOverATickAndKeepsTheVoice)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.note(0, 0, 48, 1);
    song.note(1, 0, noteNone, 0, 0);
    song.start();
    song.tickUntil(0, 5);
    Channel& channel = song.channel(0);
    channel.gain = channel.gainTarget;
    channel.gainRampLeft = 0;
    channel.position = framePosition(700);

    song.tick();
    EXPECT_EQ(channel.volume, 0.0);
    EXPECT_EQ(channel.gainTarget.left, 0.0f);
    EXPECT_EQ(channel.gainRampLeft, song.player().samplesPerTick);
    EXPECT_EQ(channel.active, 1);
    EXPECT_EQ(channel.position, framePosition(700));
    song.tick(3);
    EXPECT_EQ(channel.active, 1);
}

// An instrument with no note on a silent channel takes the volume, the instrument and the offset,
// where info 2 gives 2 * 256 = 512 frames. It starts nothing, leaving no note and a step of 0.
TEST(RowProcessingInstrumentOnly, silentChannelTakesTheOffsetAndStaysSilent)
{
    TestSong song;
    song.sampleInstrument(1, 8363, 40);
    song.note(0, 0, noteNone, 1);
    song.command(0, 0, 15, 2); // sample offset 512
    song.start();
    song.tick();
    const Channel& channel = song.channel(0);
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.position, framePosition(512));
    EXPECT_EQ(channel.volume, 40.0);
    EXPECT_EQ(channel.instrumentNumber, 1);
    EXPECT_EQ(channel.note, noteNone);
    EXPECT_EQ(channel.stepFixed, 0);
}

// An instrument alone on a sounding channel resets the volume to that instrument's, 64 or 32, and
// goes back to position 0 only when the number changes. The period stays 1712, and the old sound
// still goes to channel 32 with a half-tick fade.
TEST(RowProcessingInstrumentOnly, soundingChannelResetsVolumeAndRestartsOnlyOnANewInstrument)
{
    struct Case {
        const char* name;
        int instrument;
        double volume;
        int64_t position;
    } cases[] = {
        {"same instrument keeps the position", 1, 64.0, framePosition(1000)},
        {"other instrument restarts", 2, 32.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSong song;
        song.setCustomModule();
        playTwoNotes(song, 0, PatternCell{noteNone, uint8_t(c.instrument), volumeNone, 0, 0});
        const Channel& pattern = song.channel(0);
        EXPECT_EQ(pattern.volume, c.volume);
        EXPECT_EQ(pattern.position, c.position);
        EXPECT_EQ(pattern.active, 1);
        EXPECT_EQ(pattern.note, 48);
        // The period stays; the new instrument's c2Speed applies from the next note on.
        EXPECT_NEAR(pattern.period, 1712.0, 1e-9);
        EXPECT_EQ(pattern.gain.left, pattern.gainTarget.left); // custom module: at once
        // The old sound still fades out on the background channel.
        EXPECT_EQ(song.channel(32).active, 1);
        EXPECT_EQ(song.channel(32).gainRampLeft, song.player().samplesPerTick / 2);
    }
}

// Instrument number 150 maps to slot 100, which holds no sample. The volume is 0, yet the note
// still plays, with c2Speed read as 8363.
TEST(RowProcessingInstrumentNumbers, numbersAboveTheSlotTableFindTheEmptySlot)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.note(0, 0, 48, 1);
    song.note(1, 0, 48, 150);
    song.setSpeed(1);
    song.start();
    song.tick(2);
    const Channel& channel = song.channel(0);
    EXPECT_EQ(channel.instrumentNumber, 100);
    EXPECT_EQ(channel.instrument, &song.player().instruments[100]);
    EXPECT_EQ(channel.volume, 0.0);
    // The empty slot plays like any slot without an instrument: c2Speed 0 is 8363, silence.
    EXPECT_EQ(channel.active, 1);
    EXPECT_NEAR(channel.period, 1712.0, 1e-9);
}

// Instrument 0 on a channel that never had an instrument: the note is stored, but nothing sounds.
TEST(RowProcessingInstrumentNumbers, noteWithoutAnyInstrumentStaysSilent)
{
    TestSong song;
    song.note(0, 0, 48, 0);
    song.start();
    song.tick();
    const Channel& channel = song.channel(0);
    EXPECT_EQ(channel.note, 48);
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.stepFixed, 0);
}

TEST(RowProcessingInstrumentNumbers, instrumentWithoutAnyNoteStaysSilentEvenWhenRetriggered)
{
    // No note has given the channel a period: even the Amiga limits do not invent one.
    for (bool amigaLimits : {false, true}) {
        SCOPED_TRACE(amigaLimits ? "amiga limits" : "no limits");
        TestSong song;
        if (amigaLimits)
            song.setAmigaLimits();
        song.sampleInstrument(1, 8363);
        // A retrigger every tick with no note: the period stays 0, so the Amiga limits have
        // nothing to clamp.
        song.setCell(0, 0, 0, PatternCell{noteNone, 1, volumeNone, 17, 0x01});
        song.start();
        song.tick(3);
        const Channel& channel = song.channel(0);
        EXPECT_EQ(channel.period, 0.0);
        EXPECT_EQ(channel.stepFixed, 0);
        EXPECT_EQ(channel.active, 0);
    }
}

// Setting 0x80 disables channel 1. Its note, tempo and note cells must then leave its bytes, and
// those of background channel 33, untouched for 18 ticks.
TEST(RowProcessingChannels, disabledChannelIsLeftExactlyAsItWas)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.setChannelSetting(1, 0x80);
    song.note(1, 1, 48, 1);
    song.command(1, 1, 20, 0x96);
    song.note(2, 1, 60, 1);
    song.start();
    // The first row start sets every channel's cutTick to none; from then on nothing moves.
    song.tick();
    std::vector<unsigned char> before(sizeof(Channel) * 2);
    std::memcpy(before.data(), &song.channel(1), sizeof(Channel));
    std::memcpy(before.data() + sizeof(Channel), &song.channel(33), sizeof(Channel));
    song.tick(18);
    EXPECT_EQ(std::memcmp(before.data(), &song.channel(1), sizeof(Channel)), 0);
    EXPECT_EQ(std::memcmp(before.data() + sizeof(Channel), &song.channel(33), sizeof(Channel)), 0);
    EXPECT_EQ(song.player().tempo, 125); // its command never ran
}

// For pattern channels, enabled and muted are read from the header again on each tick. Setting
// 0x80 disables channel 5 and pan byte 0x40 mutes channel 6 one tick later.
TEST(RowProcessingChannels, enabledAndMutedFollowTheHeaderEveryTick)
{
    TestSong song;
    song.setPanTable();
    song.start();
    song.tick();
    ASSERT_EQ(song.channel(5).enabled, 1);
    ASSERT_EQ(song.channel(6).muted, 0);
    song.setChannelSetting(5, 0x80);
    song.player().channelPan[6] = 0x40;
    song.tick();
    EXPECT_EQ(song.channel(5).enabled, 0);
    EXPECT_EQ(song.channel(6).muted, 1);
    EXPECT_EQ(song.channel(37).enabled, 1); // background channels keep what they were given
}

// With running cleared, ticks read no cells, so the note on row 0 never reaches the channel.
TEST(RowProcessingChannels, noCellIsReadWhileStopped)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.note(0, 0, 48, 1);
    song.start();
    song.player().running = 0;
    song.tick(7);
    EXPECT_EQ(song.channel(0).active, 0);
    EXPECT_EQ(song.channel(0).note, noteNone);
    EXPECT_EQ(song.channel(0).cell.note, noteNone);
}

// ---- Device voices: note events and the voice block hand-over ----

namespace {

// One recorded device call. kind is on or release, block is the voice block's slot in the device
// state, and note is -1 for a release.
struct NoteEvent {
    const char* kind;
    int block;
    int channel;
    int note;
};

// Shared by the callbacks and the fixture. stateBase and stateStride let blockIndex turn a
// VoiceBlock pointer into its slot number.
std::vector<NoteEvent> events;
uint8_t* stateBase = nullptr;
int32_t stateStride = 0;

// The slot is the block's byte offset from the start of the device state divided by the stride.
// The tests expect block 2 for channel 2 and block 34 for its background copy.
int blockIndex(VoiceBlock* block)
{
    return int((reinterpret_cast<uint8_t*>(block) - stateBase) / stateStride);
}

// Storing the note in the first state byte lets a test see whose state a block holds after a
// hand-over.
void recordNoteOn(VoiceBlock* block, int32_t note)
{
    events.push_back({"on", blockIndex(block), block->channel->index, note});
    block->stateBytes()[0] = uint8_t(note); // the voice's own state, carried by the hand-over
}

void recordNoteRelease(VoiceBlock* block)
{
    events.push_back({"release", blockIndex(block), block->channel->index, -1});
}

class DeviceVoices : public ::testing::Test {
protected:
    // Gives the device polyphonicVoiceCount zeroed blocks, each a header plus 16 state bytes, and
    // installs the recording callbacks. The event log is cleared so each test starts empty.
    void SetUp() override
    {
        events.clear();
        device.polyphonic = 1;
        device.voiceCount = polyphonicVoiceCount;
        device.stateSize = 16;
        device.stride = device.stateSize + voiceBlockHeaderSize;
        state.assign(size_t(device.voiceCount * device.stride), 0);
        device.state = state.data();
        device.entries.noteOn = recordNoteOn;
        device.entries.noteRelease = recordNoteRelease;
        stateBase = device.state;
        stateStride = device.stride;
    }

    // Makes instrument 3 a device instrument through its first header byte and marker bytes at
    // offset 76, and points it at the fixture's device.
    void deviceInstrument(TestSong& song, uint8_t flags)
    {
        Instrument& instrument = song.sampleInstrument(3, 8363, 64, flags);
        instrument.header.bytes[0] = instrumentDevice;
        std::memcpy(instrument.header.bytes + 76, "CRSI", 4);
        instrument.device = &device;
    }

    DeviceInstance device{};
    std::vector<uint8_t> state;
};

} // namespace

// The new note on row 1 first sends a release to block 2, then moves that block's state to block
// 34, then sends note-on to block 2. The release on row 2 sends only a release and leaves the
// channel active.
TEST_F(DeviceVoices, newNoteReleasesAndHandsTheVoiceBlockToTheBackground)
{
    TestSong song;
    deviceInstrument(song, 0);
    song.setSpeed(1);
    song.note(0, 2, 48, 3);
    song.note(1, 2, 60, 0);
    song.note(2, 2, noteRelease, 0);
    song.start();

    song.tick();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(events[0].kind, "on");
    EXPECT_EQ(events[0].block, 2);
    EXPECT_EQ(events[0].channel, 2);
    EXPECT_EQ(events[0].note, 48);

    song.tick();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_STREQ(events[1].kind, "release");
    EXPECT_EQ(events[1].block, 2);
    EXPECT_STREQ(events[2].kind, "on");
    EXPECT_EQ(events[2].note, 60);
    EXPECT_EQ(device.block(34)->stateBytes()[0], 48); // the old voice's state moved along
    EXPECT_EQ(device.block(2)->stateBytes()[0], 60);

    song.tick();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_STREQ(events[3].kind, "release");
    EXPECT_EQ(events[3].block, 2);
    EXPECT_EQ(song.channel(2).active, 1); // a release leaves the voice to the device
}

// With flagKeepVoice, the new note goes to the same voice with no release call and no hand-over.
// Block 34 and channel 34 stay untouched, and the pattern channel's lastOutput is cleared with
// nothing added to its click tail.
TEST_F(DeviceVoices, keepFlagKeepsTheSoundingVoiceOnItsChannel)
{
    TestSong song;
    deviceInstrument(song, flagKeepVoice);
    song.setSpeed(1);
    song.note(0, 2, 48, 3);
    song.note(1, 2, 60, 0);
    song.start();
    song.tick();
    song.channel(2).lastOutput = StereoFrame{0.5f, 0.5f};
    song.tick();

    ASSERT_EQ(events.size(), 2u);
    EXPECT_STREQ(events[1].kind, "on");
    EXPECT_EQ(events[1].note, 60);
    EXPECT_EQ(song.channel(34).active, 0);
    EXPECT_EQ(device.block(34)->stateBytes()[0], 0);
    EXPECT_EQ(song.channel(2).lastOutput.left, 0.0f);
    EXPECT_EQ(song.channel(2).clickTail.left, 0.0f);
}

// A retrigger on a device channel sends a second note-on for the same note and does not copy the
// voice to channel 34.
TEST_F(DeviceVoices, retriggerSendsNoteOnWithoutAHandOver)
{
    TestSong song;
    deviceInstrument(song, 0);
    song.setSpeed(4);
    song.note(0, 2, 48, 3);
    song.command(1, 2, 17, 0x02);
    song.start();
    song.tick(8);
    // Row 0 tick 0: the note; row 1: count 0 at tick 0, retrigger at tick 2.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_STREQ(events[1].kind, "on");
    EXPECT_EQ(events[1].note, 48);
    EXPECT_EQ(song.channel(34).active, 0);
}
