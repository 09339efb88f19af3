#pragma once

// Console output and the command line for the Windows test programs, which link no C runtime
// (no printf, no argv): text and numbers written straight to the standard handles.

#include <cstdint>

namespace tinysong::windowstest {

enum class Stream { output, error };

void write(Stream stream, const char* text);
void writeDecimal(Stream stream, int64_t value);
void writeHex(Stream stream, uint32_t value, int digits); // "0x" and at least digits digits

// The first argument on the program's command line (quotes removed), or null when there is
// none. Arguments after it are not looked at; the result stays valid for the whole run.
const char* firstArgument();

} // namespace tinysong::windowstest
