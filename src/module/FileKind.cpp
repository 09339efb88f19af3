/*
 * Guesses a file's format from its leading bytes. recogniseFile first asks isScreamTrackerModule,
 * which checks the S3M header marks and then walks the instrument pointer table to tell a raw S3M
 * from an image by how its instruments are stored. After that, an image magic at byte 44 takes
 * precedence over other trackers' marks. Anything unrecognised is left to the loader as an image.
 */
#include "module/FileKind.h"

#include "base/Instrument.h"
#include "base/LittleEndian.h"
#include "base/ModuleHeader.h"

#include <cstring>
#include <initializer_list>

namespace tinysong {

namespace {

bool holds(const uint8_t* bytes, size_t size, size_t at, const char* text)
{
    // Checking size >= at first keeps size - at from wrapping, so a mark that would lie past the
    // end simply counts as absent.
    const size_t n = std::strlen(text);
    return size >= at && size - at >= n && std::memcmp(bytes + at, text, n) == 0;
}

} // namespace

bool isScreamTrackerModule(const uint8_t* bytes, size_t size)
{
    if (size < size_t(moduleHeaderSize) || bytes[28] != 0x1A || bytes[29] != 16 || !holds(bytes, size, 44, "SCRM"))
        return false;
    const size_t orderCount = loadU16(bytes + 32);
    const size_t instrumentCount = loadU16(bytes + 34);
    bool screamTrackerSound = false;
    for (size_t i = 0; i < instrumentCount; ++i) {
        // The instrument pointers follow the header and the one-byte-per-entry order list, at two
        // bytes each.
        const size_t pointerAt = size_t(moduleHeaderSize) + orderCount + 2 * i;
        // Once the table runs off the file no later pointer can be read either, so the walk stops
        // there.
        if (pointerAt + 2 > size)
            break;
        // Pointers count 16-byte paragraphs: pointer 5 places the header at byte 80.
        const size_t offset = size_t(loadU16(bytes + pointerAt)) * 16;
        // A zero pointer, or a header that does not fit entirely within the file, is passed over.
        if (offset == 0 || offset > size || size - offset < size_t(instrumentHeaderSize))
            continue;
        const uint8_t* header = bytes + offset;
        const uint8_t type = header[0];
        const uint8_t pack = header[30];
        const uint32_t length = loadU32(header + 16);
        auto magicIs = [&](const char* magic) { return std::memcmp(header + 76, magic, 4) == 0; };
        if (type == instrumentSample && magicIs("SCRS")) {
            if (pack == packImaAdpcm || pack == packPartialStream || pack == packDeltaPcm)
                return false;
            if ((pack == 0 || pack == 1) && length > 0)
                screamTrackerSound = true;
        } else if ((type == instrumentDevice && magicIs("CRSI")) || (type == instrumentGenerated && magicIs("CRSS"))) {
            return false;
        } else if (type >= 2 && type <= 7 && magicIs("SCRI")) {
            screamTrackerSound = true;
        }
    }
    // The marks alone, without any instrument that only the S3M format gives a sound, yield false.
    return screamTrackerSound;
}

FileKind recogniseFile(const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr)
        return FileKind::moduleImage;
    if (isScreamTrackerModule(bytes, size))
        return FileKind::screamTracker;
    if (holds(bytes, size, 44, "SCRM") || holds(bytes, size, 44, "CRSM") || holds(bytes, size, 44, "CREM"))
        return FileKind::moduleImage;
    if (holds(bytes, size, 0, "IMPM"))
        return FileKind::impulseTracker;
    if (holds(bytes, size, 0, "Extended Module:"))
        return FileKind::fastTracker;
    // Each mark is checked at byte 1080, and the first one that matches decides.
    for (const char* mark : {"M.K.", "M!K!", "FLT4", "FLT8", "4CHN", "6CHN", "8CHN"}) {
        if (holds(bytes, size, 1080, mark))
            return FileKind::protracker;
    }
    return FileKind::moduleImage;
}

const char* fileKindName(FileKind kind)
{
    switch (kind) {
    case FileKind::screamTracker:
        return "a Scream Tracker 3 module (S3M) that was never packed";
    case FileKind::impulseTracker:
        return "an Impulse Tracker module (IT)";
    case FileKind::fastTracker:
        return "a FastTracker 2 module (XM)";
    case FileKind::protracker:
        return "a ProTracker module (MOD)";
    case FileKind::moduleImage:
        break;
    }
    // moduleImage falls out of the switch and gets null.
    return nullptr;
}

} // namespace tinysong
