/*
 * Turns TOML text into a PackConfig and lets command-line options refine it. parsePackConfig
 * parses with toml++ and rewords its errors as "source:line:column: description". readSongSettings
 * then walks the root table, going once into [song] and into each [instrument.N] through
 * readInstrument. Every unknown key throws a PackError that names its dotted path. Once everything
 * is read, a pad instrument outside slot 12 is refused; applyEncodeOption can then override
 * encodings, and encodingFor settles each instrument's encoding.
 */
#include "PackConfig.h"

#include "FileIo.h"

#include <toml++/toml.h>

#include <sstream>

namespace tinysong::pack {
namespace {

// Takes ASCII digits only, so signs, spaces and hex throw. The check on number > 1000 runs before
// each digit is added, so the value cannot overflow: "12345" reaches 1234 and throws at the fifth
// digit. Leading zeros pass ("012" is 12). Empty text skips the loop and is caught by
// text.empty().
int parseInstrumentNumber(const std::string& text, const std::string& where)
{
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || number > 1000)
            throw PackError(where + ": \"" + text + "\" is not an instrument number (1..99)");
        number = number * 10 + (c - '0');
    }
    if (text.empty() || number < 1 || number > 99)
        throw PackError(where + ": \"" + text + "\" is not an instrument number (1..99)");
    return number;
}

// A node that toml++ will not give as a bool throws, naming the key's path.
bool readBool(const toml::node& node, const std::string& where)
{
    if (auto value = node.value<bool>())
        return *value;
    throw PackError(where + " must be true or false");
}

// Tries each TOML scalar kind in turn and keeps it in the matching variant alternative; an array,
// a table, a date or a time falls through to the throw.
EncoderOptionValue readOption(const toml::node& node, const std::string& where)
{
    if (auto value = node.as_boolean())
        return value->get();
    if (auto value = node.as_integer())
        return value->get();
    if (auto value = node.as_floating_point())
        return value->get();
    if (auto value = node.as_string())
        return value->get();
    throw PackError(where + " must be a boolean, a number or a string");
}

// Keys are handled one by one as the table yields them. encoding = "pad" only sets pad and leaves
// encoding unchanged, since the pad generator has no sample encoding.
void readInstrument(const toml::table& table, InstrumentConfig& config, const std::string& where)
{
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const std::string at = where + "." + name;
        if (name == "encoding") {
            auto value = node.value<std::string>();
            if (!value)
                throw PackError(at + " must be a string");
            if (*value == "pad") {
                config.pad = true;
                continue;
            }
            // The message gains the key path and adds "or pad in slot 12", because at instrument
            // level "pad" is accepted beside the sample encodings.
            config.encoding = rewordErrors<PackError>(
                [&] { return parseSampleEncoding(*value); },
                [&](const PackError& error) { return at + ": " + error.what() + ", or pad in slot 12"; });
        } else if (name == "c2speed") {
            auto value = node.value<int64_t>();
            // Rejects a missing integer (a string or a float gives none) and anything outside
            // 1..0x7FFFFFFF, so the value fits both uint32_t and a signed 32-bit rate.
            if (!value || *value < 1 || *value > 0x7FFFFFFF)
                throw PackError(at + " must be a sample rate in Hz (a positive integer)");
            config.c2Speed = uint32_t(*value);
        } else if (name == "pad") {
            config.pad = readBool(node, at);
        } else if (name == "soft_attack") {
            config.softAttack = readBool(node, at);
        } else if (name == "options") {
            const toml::table* options = node.as_table();
            if (!options)
                throw PackError(at + " must be a table");
            // Option names and values are not checked here; they are stored under their key for
            // the chosen encoding's encoder to read.
            for (const auto& [optionKey, optionNode] : *options)
                config.options[std::string(optionKey.str())] =
                    readOption(optionNode, at + "." + std::string(optionKey.str()));
        } else {
            throw PackError(at + " is not a known setting (encoding, pad, c2speed, soft_attack, options)");
        }
    }
}

} // namespace

// Declared ahead because parsePackConfig calls it before its definition further down.
static void readSongSettings(const toml::table& table, PackConfig& config, const std::string& prefix, bool topLevel);

SampleEncoding parseSampleEncoding(const std::string& name)
{
    // Names are compared exactly, so case matters: "Delta" throws.
    if (name == "delta" || name == "delta-pcm" || name == "pcm")
        return SampleEncoding::deltaPcm;
    if (name == "ima" || name == "ima-adpcm" || name == "adpcm")
        return SampleEncoding::imaAdpcm;
    if (name == "partial")
        return SampleEncoding::partialStream;
    throw PackError("unknown sample encoding \"" + name + "\" (choose delta, ima or partial)");
}

std::string encodingName(SampleEncoding encoding)
{
    // Each name returned here is one that parseSampleEncoding reads back; "?" appears only for a
    // value outside the enum.
    switch (encoding) {
    case SampleEncoding::deltaPcm:
        return "delta";
    case SampleEncoding::imaAdpcm:
        return "ima";
    case SampleEncoding::partialStream:
        return "partial";
    }
    return "?";
}

const InstrumentConfig* PackConfig::find(int instrument) const
{
    auto it = instruments.find(instrument);
    return it == instruments.end() ? nullptr : &it->second;
}

// The instrument's own encoding wins; an instrument with no entry, or with pad set and no
// encoding, gets defaultEncoding.
SampleEncoding PackConfig::encodingFor(int instrument) const
{
    const InstrumentConfig* config = find(instrument);
    return config && config->encoding ? *config->encoding : defaultEncoding;
}

PackConfig parsePackConfig(const std::string& text, const std::string& sourceName)
{
    toml::table root = rewordErrors<toml::parse_error>([&] { return toml::parse(text, sourceName); },
                                                       [&](const toml::parse_error& error) {
                                                           std::ostringstream message;
                                                           message << sourceName << ":" << error.source().begin.line
                                                                   << ":" << error.source().begin.column << ": "
                                                                   << error.description();
                                                           return message.str();
                                                       });
    PackConfig config;
    // Only the root is read with topLevel true, so "song" and "instrument" keys count as settings
    // there and as unknown keys inside [song].
    readSongSettings(root, config, sourceName + ": ", true);
    // Checked after all reading because pad can come from either the pad key or encoding = "pad".
    for (const auto& [number, instrument] : config.instruments)
        if (instrument.pad && number != padInstrumentSlot)
            throw PackError(sourceName + ": instrument." + std::to_string(number) +
                            ": the pad generator plays only in slot " + std::to_string(padInstrumentSlot));
    return config;
}

// The song-wide settings stand at the top of the file or in a [song] table.
static void readSongSettings(const toml::table& table, PackConfig& config, const std::string& prefix, bool topLevel)
{
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const std::string at = prefix + name;
        if (topLevel && name == "song") {
            const toml::table* song = node.as_table();
            if (!song)
                throw PackError(at + " must be a table");
            // The [song] table is read with the same function and the prefix "name.song.", so its
            // keys are named with their full path in errors.
            readSongSettings(*song, config, at + ".", false);
        } else if (name == "encoding") {
            auto value = node.value<std::string>();
            if (!value)
                throw PackError(at + " must be a string");
            config.defaultEncoding =
                rewordErrors<PackError>([&] { return parseSampleEncoding(*value); },
                                        [&](const PackError& error) { return at + ": " + error.what(); });
        } else if (name == "master_device") {
            config.masterDevice = readBool(node, at);
        } else if (name == "keep_unused_instruments") {
            config.keepUnusedInstruments = readBool(node, at);
        } else if (name == "bake") {
            config.bake = readBool(node, at);
        } else if (name == "source_map") {
            config.sourceMap = readBool(node, at);
        } else if (topLevel && name == "instrument") {
            const toml::table* instruments = node.as_table();
            if (!instruments)
                throw PackError(at + " must be a table of [instrument.N] sections");
            for (const auto& [numberKey, instrumentNode] : *instruments) {
                const std::string where = at + "." + std::string(numberKey.str());
                // The table key is the instrument number, parsed with the same rules as --encode,
                // so [instrument.0] or [instrument.x] throws.
                int number = parseInstrumentNumber(std::string(numberKey.str()), where);
                const toml::table* table = instrumentNode.as_table();
                if (!table)
                    throw PackError(where + " must be a table");
                // operator[] creates the entry with default settings before readInstrument fills
                // it in.
                readInstrument(*table, config.instruments[number], where);
            }
        } else {
            throw PackError(at + " is not a known setting (encoding, master_device, keep_unused_instruments" +
                            std::string(topLevel ? ", song, instrument)" : ")"));
        }
    }
}

PackConfig loadPackConfig(const std::string& path)
{
    // The size cap is enforced by readWholeFile before parsing; the path also serves as the source
    // name in parse messages.
    const std::vector<uint8_t> bytes = readWholeFile(path, maxConfigBytes, "the configuration " + path);
    return parsePackConfig(std::string(bytes.begin(), bytes.end()), path);
}

void applyEncodeOption(PackConfig& config, const std::string& option)
{
    // Splits at the first '=', so "3=a=b" asks for the encoding "a=b" and throws, and "=ima" gives
    // an empty target, which parseInstrumentNumber refuses.
    auto equals = option.find('=');
    if (equals == std::string::npos)
        throw PackError("--encode " + option + ": expected N=ENCODING, e.g. 3=ima or all=delta");
    const std::string target = option.substr(0, equals);
    const SampleEncoding encoding =
        rewordErrors<PackError>([&] { return parseSampleEncoding(option.substr(equals + 1)); },
                                [&](const PackError& error) { return "--encode " + option + ": " + error.what(); });
    // "all=delta" sets the default and clears every per-instrument encoding so that the new
    // default reaches every instrument; pad, c2speed, soft_attack and options stay as they were.
    if (target == "all") {
        config.defaultEncoding = encoding;
        for (auto& [number, instrument] : config.instruments)
            instrument.encoding.reset();
        return;
    }
    // "3=ima" creates instrument 3's entry when it is missing and sets only its encoding.
    config.instruments[parseInstrumentNumber(target, "--encode " + option)].encoding = encoding;
}

} // namespace tinysong::pack
