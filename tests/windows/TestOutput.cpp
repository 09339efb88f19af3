/*
 * Writes text and numbers to the standard output or error handle with WriteFile, building each
 * number's digits by hand, and reads the first command-line argument from GetCommandLineA into one
 * static buffer that each call overwrites.
 */
#include "TestOutput.h"

#include <windows.h>

namespace tinysong::windowstest {

void write(Stream stream, const char* text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        ++length;
    DWORD written = 0;
    WriteFile(GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), text, length, &written,
              nullptr);
}

void writeDecimal(Stream stream, int64_t value)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    *--p = '\0';
    // Negating in unsigned arithmetic keeps the most negative value whole: -9223372036854775808
    // gives a magnitude of 9223372036854775808.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    // Runs at least once, so zero prints as "0".
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    write(stream, p);
}

void writeHex(Stream stream, uint32_t value, int digits)
{
    char text[16] = "0x";
    int count = 1;
    // Grows until at least digits nibbles and every nonzero nibble are shown, at most 8: 0x1F80
    // with 3 digits prints "0x1F80".
    while (count < digits || (count < 8 && (value >> (4 * count)) != 0))
        ++count;
    for (int k = 0; k < count; ++k)
        text[2 + k] = "0123456789ABCDEF"[(value >> (4 * (count - 1 - k))) & 15];
    text[2 + count] = '\0';
    write(stream, text);
}

const char* firstArgument()
{
    // The program's name comes first, quoted or up to the first blank.
    static char argument[MAX_PATH * 2];
    const char* line = GetCommandLineA();
    if (*line == '"') {
        ++line;
        while (*line != '\0' && *line != '"')
            ++line;
        if (*line == '"')
            ++line;
    } else {
        while (*line != '\0' && *line != ' ' && *line != '\t')
            ++line;
    }
    while (*line == ' ' || *line == '\t')
        ++line;
    if (*line == '\0')
        return nullptr;
    // A quoted argument runs to the next quote; an unquoted one runs to the next space.
    const char end = *line == '"' ? '"' : ' ';
    if (end == '"')
        ++line;
    unsigned length = 0;
    // Longer arguments are cut short, leaving room for the terminator.
    while (line[length] != '\0' && line[length] != end && length + 1 < sizeof argument) {
        argument[length] = line[length];
        ++length;
    }
    argument[length] = '\0';
    return argument;
}

} // namespace tinysong::windowstest
