#include "replay/Pitch.h"

#include "replay/Player.h"

#include <algorithm>
#include <cmath>

namespace tinysong {

namespace {

// Period of note 0 and frequency x period for the default C2 speed of 8363 Hz.
constexpr double basePeriodAt8363 = 27392.0;
constexpr double frequencyScaleAt8363 = 447902.96779462486;
constexpr double middleCFrequency = 261.6255653005986;
constexpr double amigaClock = 14317456.0;
constexpr double basePeriodNumerator = 229079296.0; // 27392 x 8363

// Period 0 means no note has set a pitch yet; it stays 0 so the channel keeps a zero step
// and stays silent, instead of being lifted to the lowest Amiga period.
double limitPeriod(const Player& player, double period)
{
    if (!player.header.amigaLimits() || period == 0.0)
        return period;
    return std::clamp(period, amigaPeriodMin, amigaPeriodMax);
}

struct NoteScale {
    double basePeriod; // period of note 0
    double frequencyScale; // frequency x period
};

// Read unsigned: a c2Speed with the top bit set is a very high rate, not a negative one.
NoteScale noteScale(uint32_t c2Speed)
{
    // Each member chosen on its own: returned as one braced pair, the two constants became a
    // writable data object of their own in the small program.
    const bool standard = c2Speed == 0;
    return {standard ? basePeriodAt8363 : basePeriodNumerator / double(c2Speed),
            standard ? frequencyScaleAt8363 : (middleCFrequency / double(c2Speed)) * amigaClock};
}

} // namespace

void setNotePeriod(const Player& player, Channel& channel, int note)
{
    const NoteScale scale = noteScale(channel.instrument->header.c2Speed());
    channel.basePeriod = scale.basePeriod;
    channel.frequencyScale = scale.frequencyScale;
    channel.period = limitPeriod(player, player.semitoneDown[note] * channel.basePeriod);
}

double notePeriod(const Player& player, const Instrument& instrument, int note)
{
    return limitPeriod(player, player.semitoneDown[note] * noteScale(instrument.header.c2Speed()).basePeriod);
}

int64_t stepFixedForPeriod(const Player& player, double period)
{
    period = limitPeriod(player, period);
    if (period == 0.0)
        return 0;
    return stepToFixed(player.periodScale / period);
}

int64_t stepToFixed(double step)
{
    // nearbyint follows the current rounding mode, which rendering keeps at round-to-nearest
    // (halves to even); llround would round halves away from zero.
    return int64_t(std::nearbyint(step * 4294967296.0));
}

void updatePitch(const Player& player, Channel& channel)
{
    channel.period = limitPeriod(player, channel.period);
    if (channel.period == 0.0) {
        channel.frequency = 0.0;
        channel.frequencyRatio = 0.0f;
        channel.step = 0.0;
        channel.stepFixed = 0;
        return;
    }
    channel.frequency = channel.frequencyScale / channel.period;
    channel.frequencyRatio = float(channel.frequency * player.secondsPerSample); // double, stored as f32
    channel.step = player.periodScale / channel.period;
    channel.stepFixed = stepToFixed(channel.step);
}

} // namespace tinysong
