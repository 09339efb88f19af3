#include "Duration.h"

#include <cstdio>

namespace tinysong::cli {

std::string formatDuration(int64_t frames)
{
    const long long tenths = static_cast<long long>(frames / 44100 * 10 + frames % 44100 * 10 / 44100);
    const long long minutes = tenths / 600;
    char text[48];
    if (minutes < 60)
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", minutes, tenths / 10 % 60, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", minutes / 60, minutes % 60, tenths / 10 % 60,
                      tenths % 10);
    return text;
}

} // namespace tinysong::cli
