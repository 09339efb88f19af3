/*
 * Checks that initPlayer on a heap-allocated Player sets samplesPerTick to 882.
 */
#include "replay/Player.h"
#include "replay/Sequencer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tinysong;

TEST(Sequencer, placeholder)
{
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    EXPECT_EQ(player->samplesPerTick, 882);
}
