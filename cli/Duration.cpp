/*
 * Converts between frame counts at 44,100 Hz and written durations. formatDuration works in whole
 * tenths of a second, so no floating point is involved. parseDuration scans number-and-unit pairs
 * from left to right and adds each one into a running total in seconds. The units must strictly
 * decrease, and the total must land in the range from more than 0 up to longestDurationSeconds.
 */
#include "Duration.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tinysong::cli {

std::string formatDuration(int64_t frames)
{
    // Whole seconds and the remainder are scaled separately, so frames are never multiplied by 10
    // as a whole. For example, 100000 frames give 2*10 + 11800*10/44100 = 22 tenths, printed as
    // "0:02.2".
    const long long tenths = static_cast<long long>(frames / 44100 * 10 + frames % 44100 * 10 / 44100);
    const long long minutes = tenths / 600;
    char text[48];
    // 36000 tenths are 60 minutes and switch to the hour form "1:00:00.0".
    if (minutes < 60)
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", minutes, tenths / 10 % 60, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", minutes / 60, minutes % 60, tenths / 10 % 60,
                      tenths % 10);
    return text;
}

bool parseDuration(const std::string& text, double& seconds, std::string& error)
{
    const std::string expected = "a duration such as 45s, 90m, 2h or 1h30m";
    double total = 0;
    // Starting above h lets any unit come first.
    int previousUnit = 4; // h is 3, m 2, s 1: each must be smaller than the one before
    size_t at = 0;
    if (text.empty()) {
        error = "'' is not " + expected;
        return false;
    }
    while (at < text.size()) {
        // The number: digits, then optionally a point and more digits. Nothing else (no sign,
        // no exponent), and not so many digits that the value means nothing.
        const size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0)
            ++at;
        // Counted before the fraction, so ".5" is refused for having no integer digits.
        const size_t integerDigits = at - start;
        if (at < text.size() && text[at] == '.') {
            ++at;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0)
                ++at;
        }
        // at is past start here, so text[at - 1] exists; "5." and "5.h" fail because of the
        // trailing point.
        if (integerDigits == 0 || integerDigits > 9 || text[at - 1] == '.') {
            error = "'" + text + "' is not " + expected;
            return false;
        }
        const double number = std::strtod(text.substr(start, at - start).c_str(), nullptr);
        // The unit, longest spelling first.
        std::string unit;
        // Takes all following letters, lowercased: "MIN" matches "min", but "hr" or "sec" rank 0
        // and are refused.
        while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])) != 0)
            unit.push_back(char(std::tolower(static_cast<unsigned char>(text[at++]))));
        const int rank = unit == "h" ? 3 : (unit == "m" || unit == "min") ? 2 : unit == "s" ? 1 : 0;
        // An equal rank refuses a repeat ("1m2m"), a higher rank refuses a wrong order ("30m1h"),
        // and a bare "90" has an empty unit and gets the hint.
        if (rank == 0 || rank >= previousUnit) {
            error = "'" + text + "' is not " + expected + (unit.empty() ? " (every number needs its unit)" : "");
            return false;
        }
        previousUnit = rank;
        total += number * (rank == 3 ? 3600.0 : rank == 2 ? 60.0 : 1.0);
    }
    // Zero parts such as "0s" or "0h0m" sum to 0 and are refused.
    if (!(total > 0)) {
        error = "the duration '" + text + "' must be more than nothing";
        return false;
    }
    // Exactly "1000h" passes; "1000h1s" does not.
    if (total > longestDurationSeconds) {
        error = "the duration '" + text + "' is longer than the 1000h allowed";
        return false;
    }
    seconds = total;
    return true;
}

} // namespace tinysong::cli
