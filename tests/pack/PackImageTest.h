#pragma once

// Loads packed images into a Player for the packer's tests.

#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tinysong::pack::testing {

// One Player for the whole test executable (it is several megabytes); every load starts from
// initPlayer. Instruments of earlier loads are not freed, as in the program.
inline Player& loadedImage(const std::vector<uint8_t>& image, bool* loaded = nullptr)
{
    static std::unique_ptr<Player> player = std::make_unique<Player>();
    initPlayer(*player);
    bool ok = loadModule(*player, image.data(), int32_t(image.size()));
    if (loaded)
        *loaded = ok;
    else
        EXPECT_TRUE(ok) << "the packed image does not load";
    if (ok) {
        prepareFilterBankForSong(*player);
        resetPlayer(*player);
    }
    return *player;
}

} // namespace tinysong::pack::testing
