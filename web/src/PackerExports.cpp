// The packer as the studio page calls it: an S3M module (and a configuration's text, and
// "N=ENCODING" choices as the command line's --encode takes them) in, the image, the warnings
// and the size report out. The page runs each pack in a fresh instance of the module.
//
// clang 14 has no exception handling for WebAssembly: a throw compiles into a call of
// __cxa_throw, and catch clauses are dropped. So the throw is defined here: it keeps the
// message of the packer's error (the same words tinysong-pack prints, see __cxa_throw) and stops the instance
// with a trap, which the page catches and reports; the instance is then dropped. A pack that
// fails thus ends as it ends on the command line, with one message, and nothing half-done
// survives it.

#include "ImageAssembler.h"
#include "PackConfig.h"
#include "PackError.h"
#include "S3mReader.h"
#include "SizeReport.h"

#include <toml++/toml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#define TINYSONG_EXPORT(name) extern "C" __attribute__((export_name(#name))) // NOLINT

using namespace tinysong::pack;

namespace {

std::vector<uint8_t> image;
Diagnostics diagnostics; // kept beside the pack, so that a pack that fails still shows them
std::string warnings; // one per line
std::string report; // the size report as JSON, for the page's chart
std::string failure; // the message of the error that stopped the pack

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Names from songs are bytes in no known encoding: each byte outside printable
            // ASCII is shown as the code point of the same number (Latin-1), so the text stays
            // valid JSON and every byte stays visible.
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string sizeReportJson(const SizeReport& sizes)
{
    std::string json = "{\"s3mHeaderBytes\":" + std::to_string(sizes.s3mHeaderBytes) +
                       ",\"s3mPatternBytes\":" + std::to_string(sizes.s3mPatternBytes) +
                       ",\"s3mFileBytes\":" + std::to_string(sizes.s3mFileBytes) +
                       ",\"imageHeaderBytes\":" + std::to_string(sizes.imageHeaderBytes) +
                       ",\"imageStreamBytes\":" + std::to_string(sizes.imageStreamBytes) +
                       ",\"imageChunkListBytes\":" + std::to_string(sizes.imageChunkListBytes) +
                       ",\"imageFileBytes\":" + std::to_string(sizes.imageFileBytes) +
                       ",\"imageOtherBytes\":" + std::to_string(sizes.imageOtherBytes()) +
                       ",\"trackerSeconds\":" + std::to_string(sizes.trackerSeconds) +
                       ",\"packedFrames\":" + std::to_string(sizes.packedFrames) +
                       ",\"gridTicksPerRow\":" + std::to_string(sizes.gridTicksPerRow) +
                       ",\"text\":" + jsonString(formatSizeReport(sizes)) + ",\"instruments\":[";
    for (size_t i = 0; i < sizes.instruments.size(); ++i) {
        const InstrumentSize& instrument = sizes.instruments[i];
        json += std::string(i ? "," : "") + "{\"number\":" + std::to_string(instrument.number) +
                ",\"name\":" + jsonString(instrument.name) + ",\"storedAs\":" + jsonString(instrument.storedAs) +
                ",\"s3mBytes\":" + std::to_string(instrument.s3mBytes) +
                ",\"imageBytes\":" + std::to_string(instrument.imageBytes) + ",\"snrDecibels\":" +
                (instrument.snrDecibels ? std::to_string(*instrument.snrDecibels) : std::string("null")) + "}";
    }
    return json + "]}";
}

} // namespace

// What a throw does here (see the top): the message is kept, the instance stops.
extern "C" void* __cxa_allocate_exception(size_t size) noexcept
{
    // Nothing is freed: the instance ends with this exception.
    void* memory = std::malloc(size);
    if (!memory)
        __builtin_trap();
    return memory;
}

namespace tinysong::pack {
const ErrorRewording* innermostErrorRewording = nullptr;
}

namespace {

// The thrower's own words, for the types the packer throws.
std::string thrownMessage(const void* thrown, const std::type_info& type)
{
    if (type == typeid(std::bad_alloc))
        return "out of memory";
    if (type == typeid(PackError) || type == typeid(std::runtime_error) || type == typeid(std::invalid_argument) ||
        type == typeid(std::out_of_range) || type == typeid(std::length_error) || type == typeid(std::logic_error) ||
        type == typeid(toml::parse_error)) {
        // Each of these derives from std::exception along one line of single inheritance, so
        // the object starts with its std::exception part.
        return static_cast<const std::exception*>(thrown)->what();
    }
    return std::string("the packer stopped (") + type.name() + ")";
}

} // namespace

// The catch clauses that put a place before a message (a configuration's key, an instrument)
// are rewordErrors calls, whose rewordings are in force while their work runs: applied here,
// innermost first, each turning the error into a PackError as its handler would have, they
// give the words tinysong-pack prints.
extern "C" [[noreturn]] void __cxa_throw(void* thrown, std::type_info* type, void (*)(void*))
{
    const void* object = thrown;
    const std::type_info* objectType = type;
    PackError reworded("");
    for (const ErrorRewording* r = innermostErrorRewording; r; r = r->outer) {
        if (*objectType == r->type) {
            reworded = PackError(r->reword(r->function, object));
            object = &reworded;
            objectType = &typeid(PackError);
        }
    }
    failure = thrownMessage(object, *objectType);
    __builtin_trap();
}

TINYSONG_EXPORT(tp_alloc) void* tp_alloc(size_t bytes)
{
    return std::malloc(bytes);
}

// Packs the S3M; the configuration text may be empty (the defaults), encodeOptions holds one
// "N=ENCODING" per line, applied after it. The names are the files' as the messages give them
// (tinysong-pack gives the paths it was given). Returns the image's size; a failure traps,
// with its message in tp_failure.
TINYSONG_EXPORT(tp_pack)
size_t tp_pack(const uint8_t* s3m, size_t s3mSize, const char* s3mName, size_t s3mNameSize, const char* config,
               size_t configSize, const char* configName, size_t configNameSize, const char* encodeOptions,
               size_t encodeOptionsSize)
{
    const std::string configText(config, configSize);
    PackConfig packConfig =
        configText.empty() ? PackConfig{} : parsePackConfig(configText, std::string(configName, configNameSize));
    const std::string options(encodeOptions, encodeOptionsSize);
    for (size_t start = 0; start < options.size();) {
        size_t end = options.find('\n', start);
        if (end == std::string::npos)
            end = options.size();
        if (end > start)
            applyEncodeOption(packConfig, options.substr(start, end - start));
        start = end + 1;
    }
    const S3mSong song =
        readS3mNamed(std::span<const uint8_t>(s3m, s3mSize), std::string(s3mName, s3mNameSize), diagnostics);
    PackResult result = packSong(song, packConfig, diagnostics);
    requireImageLoads(result.image);
    image = std::move(result.image);
    report = sizeReportJson(result.sizes);
    return image.size();
}

TINYSONG_EXPORT(tp_image) const uint8_t* tp_image()
{
    return image.data();
}

TINYSONG_EXPORT(tp_warnings) const char* tp_warnings()
{
    warnings.clear();
    for (const std::string& warning : diagnostics.warnings)
        warnings += warning + "\n";
    return warnings.c_str();
}

TINYSONG_EXPORT(tp_report) const char* tp_report()
{
    return report.c_str();
}

TINYSONG_EXPORT(tp_failure) const char* tp_failure()
{
    return failure.c_str();
}
