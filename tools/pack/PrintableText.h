#pragma once

#include <string>
#include <string_view>

namespace tinysong::pack {

// Text that the program did not write itself (a song's or an instrument's name, the image's
// report, the packer's warnings, file names) made safe for a terminal: every character the
// current locale (LC_CTYPE) cannot print becomes '?'. That covers the control characters that
// retitle, clear or reprogram a terminal (ESC, BEL, the C1 controls such as the one-byte CSI,
// DEL) and every byte that is no character of the locale's encoding: in the C locale all bytes
// outside printable ASCII, in a UTF-8 locale invalid sequences. Line breaks are kept when
// keepLineBreaks is true (for reports of several lines).
std::string printableText(std::string_view text, bool keepLineBreaks = false);

} // namespace tinysong::pack
