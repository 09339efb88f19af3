#pragma once

// The real songs the whole-song tests play: the built-in song, then every S3M of the shared
// folder (SharedModules.h) packed as tinysong-pack packs it by default. A test that includes
// this links the packer's library (tests/CMakeLists.txt names it).

#include "SharedModules.h"

#include "FrameDigest.h"

#include "data/BuiltinSong.h"
#include "mix/BlockRenderer.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include "FileIo.h"
#include "ImageAssembler.h"
#include "PackError.h"
#include "S3mReader.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tinysong::testing {

struct TestImage {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The built-in song first, then the shared songs where they are there.
inline std::vector<TestImage> realSongImages()
{
    std::vector<TestImage> images;
    images.push_back({"the built-in song", std::vector<uint8_t>(builtinSong, builtinSong + builtinSongSize)});
    if (!haveSharedModules())
        return images;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sharedModules))
        if (entry.path().extension() == ".s3m")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        try {
            pack::Diagnostics diagnostics;
            const pack::S3mSong song =
                pack::readS3m(pack::readWholeFile(sharedModules + "/" + name, pack::s3mMaxFileSize), diagnostics);
            images.push_back({name, pack::packSong(song, pack::PackConfig{}, diagnostics).image});
        } catch (const pack::PackError&) {
            // the packer's own tests cover the files it refuses
        }
    }
    return images;
}

// The image loaded into the one Player of the test program (too large for a stack; every load
// starts from initPlayer, as the player's own), reset and running, to be played once.
inline Player& loadedPlayer(const TestImage& image)
{
    static std::unique_ptr<Player> player = std::make_unique<Player>();
    initPlayer(*player);
    EXPECT_TRUE(loadModule(*player, image.bytes.data(), int32_t(image.bytes.size()))) << image.name;
    prepareFilterBankForSong(*player);
    resetPlayer(*player);
    player->running = 1;
    player->repeatCount = 0;
    return *player;
}

// The digest of a loaded Player's next blocks, rendered one by one up to maxBlocks or the end
// of the song.
inline uint64_t renderedDigest(Player& player, int64_t maxBlocks)
{
    static StereoFrame block[blockFrames];
    FrameDigest hash;
    for (int64_t b = 0; b < maxBlocks && !player.songEnded; ++b) {
        renderBlock(player, block);
        hash.add(block, blockFrames);
    }
    return hash.value;
}

} // namespace tinysong::testing
