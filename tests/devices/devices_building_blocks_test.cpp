#include "base/DenormalGuard.h"
#include "devices/AllpassStage.h"
#include "devices/DcBlocker.h"
#include "devices/OnePoleLowPass.h"
#include "devices/PeakLimiter.h"
#include "devices/StereoPreDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace tinysong;

TEST(DenormalGuard, flushesOnlyTheTiniestMagnitudes)
{
    struct Case {
        double in;
        float out;
    };
    const Case cases[] = {
        {0.25, 0.25f}, {-3.0, -3.0f},  {1e-30, float(1e-30 + 1e-18 - 1e-18)},
        {1e-36, 0.0f}, {-5e-35, 0.0f}, {1e-40, 0.0f},
    };
    for (const Case c : cases)
        EXPECT_EQ(storeGuarded(c.in), c.out) << c.in;
}

// A guarded decay never reaches the denormal range: it settles on a tiny normal value or zero.
TEST(DenormalGuard, decayingFilterStaysOutOfTheDenormalRange)
{
    OnePoleLowPass filter{};
    filter.setCoefficient(0.01);
    filter.next(1.0f);
    for (int i = 0; i < 20000; ++i) {
        const float state = filter.next(0.0f);
        ASSERT_TRUE(state == 0.0f || std::fabs(state) >= std::numeric_limits<float>::min()) << i;
    }
}

// Impulse response of a stage of length 3: -0.81 at once, then 1 - 0.81^2 after L frames, then
// that times 0.81 every L frames.
TEST(AllpassStage, impulseResponseIsTheSchroederAllpass)
{
    auto stage = std::make_unique<AllpassStage>();
    stage->reset(3);
    const double expected[] = {
        -0.81, 0, 0, 1 - 0.81 * 0.81, 0, 0, (1 - 0.81 * 0.81) * 0.81, 0, 0, (1 - 0.81 * 0.81) * 0.81 * 0.81};
    for (int n = 0; n < 10; ++n)
        EXPECT_NEAR(stage->next(n == 0 ? 1.0f : 0.0f), expected[n], 1e-7) << n;
}

TEST(StereoPreDelay, eachSideComesOutItsOwnDelayLater)
{
    auto line = std::make_unique<StereoPreDelay>();
    line->reset(2, 5);
    for (int n = 0; n < 8; ++n) {
        const StereoFrame out = line->next(n == 0 ? StereoFrame{1.0f, -1.0f} : StereoFrame{0.0f, 0.0f});
        EXPECT_EQ(out.left, n == 2 ? 1.0f : 0.0f) << n;
        EXPECT_EQ(out.right, n == 5 ? -1.0f : 0.0f) << n;
    }
}

TEST(DcBlocker, stepPassesAtOnceThenDecays)
{
    DcBlocker blocker{};
    blocker.setCoefficient(0.5f);
    EXPECT_EQ(blocker.next(1.0f), 0.5f);
    EXPECT_EQ(blocker.next(1.0f), 0.25f);
    EXPECT_EQ(blocker.next(1.0f), 0.125f);
}

// The hard clip that ends the limiter (clampUnit), on both lanes: at most -1 or not a number
// gives -1, at least 1 gives 1. An envelope below 1 leaves the gain at 1.
TEST(PeakLimiter, clipsToPlusMinusOneAndSendsNotANumberDown)
{
    struct Case {
        double in;
        float out;
    };
    const Case cases[] = {{0.5, 0.5f},
                          {-0.25, -0.25f},
                          {1.0, 1.0f},
                          {1.7, 1.0f},
                          {-1.0, -1.0f},
                          {-3.0, -1.0f},
                          {std::numeric_limits<double>::quiet_NaN(), -1.0f},
                          {std::numeric_limits<double>::infinity(), 1.0f}};
    PeakLimiter limiter{};
    limiter.setCoefficients(0.5f, 0.25f, 1.0f);
    limiter.resetEnvelope();
    const PeakLimiterPair pair(limiter);
    for (const Case c : cases) {
        const StereoFrame out = pair.apply(StereoPair{c.in, c.in}, 0.5);
        EXPECT_EQ(out.left, c.out) << c.in;
        EXPECT_EQ(out.right, c.out) << c.in;
    }
}

// The envelope takes the louder side with the attack while rising and the release while
// falling; below 1.0 the gain is 1.
TEST(PeakLimiter, envelopeRisesWithAttackAndFallsWithRelease)
{
    PeakLimiter limiter{};
    limiter.setCoefficients(0.5f, 0.25f, 1.0f);
    limiter.resetEnvelope();
    StereoFrame out = limiter.next({0.5f, -3.0f}); // peak 3 > 1: attack, envelope 2, gain 1/2
    EXPECT_EQ(limiter.limiterEnvelope(), 2.0f);
    EXPECT_EQ(out.left, 0.25f);
    EXPECT_EQ(out.right, -1.0f);
    out = limiter.next({0.0f, 0.0f}); // release: 0.75 * 2
    EXPECT_EQ(limiter.limiterEnvelope(), 1.5f);
    out = limiter.next({0.0f, 0.0f});
    out = limiter.next({0.0f, 0.0f});
    EXPECT_LT(limiter.limiterEnvelope(), 1.0f);
    out = limiter.next({0.75f, 0.0f}); // below 1.0: untouched
    EXPECT_EQ(out.left, 0.75f);
}
