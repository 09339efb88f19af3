#include "base/FloatingPointMode.h"
#include "mix/BlockRenderer.h"
#include "replay/Player.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <memory>

using namespace tinysong;

namespace {

constexpr int allTraps = FE_DIVBYZERO | FE_INEXACT | FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW;

// Runs a body with a given caller mode and restores the test's own mode afterwards, also when
// an expectation fails.
class CallerMode {
public:
    CallerMode(int rounding, int traps)
    {
        std::fegetenv(&saved_);
        std::fesetround(rounding);
        std::feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(traps);
    }
    ~CallerMode() { std::fesetenv(&saved_); }

private:
    std::fenv_t saved_;
};

} // namespace

TEST(DeviceFloatingPointMode, roundsToNearestWithEveryTrapMaskedInsideAndRestoresOnExit)
{
    CallerMode caller(FE_UPWARD, FE_DIVBYZERO | FE_INVALID);
    {
        DeviceFloatingPointMode mode;
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
        EXPECT_EQ(fegetexcept() & allTraps, 0);
        volatile double zero = 0.0;
        volatile double quotient = 1.0 / zero; // would trap in the caller's mode
        EXPECT_TRUE(quotient > 0.0);
    }
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    EXPECT_EQ(fegetexcept() & allTraps, FE_DIVBYZERO | FE_INVALID);
    // What was raised inside stays inside: the caller's flags are as it left them.
    EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO), 0);
}

// renderBlock holds the device mode for its whole call and hands the caller's mode back:
// rounding, traps and raised flags.
TEST(DeviceFloatingPointMode, renderBlockRestoresTheCallersMode)
{
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    player->running = 1;
    static StereoFrame block[blockFrames];

    for (int rounding : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        CallerMode caller(rounding, FE_OVERFLOW);
        std::feraiseexcept(FE_INEXACT);
        renderBlock(*player, block);
        EXPECT_EQ(std::fegetround(), rounding);
        EXPECT_EQ(fegetexcept() & allTraps, FE_OVERFLOW);
        EXPECT_NE(std::fetestexcept(FE_INEXACT), 0);
    }
}
