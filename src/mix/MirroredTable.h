#pragma once

// The geometry the window prototype and the filter classes share: 4096 x 128 tables whose
// rows above phase 2048 mirror those below, filled in sixteen phase groups.

#include "mix/FilterBank.h"

#include <cstdint>

namespace tinysong::filtertable {

constexpr double phaseScale = 0.000244140625; // 1 / 4096
constexpr int halfPhase = filterPhaseCount / 2;
constexpr int phaseGroupCount = 16; // the unit of parallel work: 1/16 of a class

// Distance of tap j from the evaluation point at phase p: j - 63.5 - p/4096. Every step is
// exact in double (at most 12 fraction bits), so mirrored taps give exactly negated distances.
inline double tapDistance(int p, int j)
{
    return double(j) - (p * phaseScale - 0.5) - 64.0;
}

// What a build fills in: a whole table, the rows up to phase 2048 (all that the fast kernels
// read), or the rows above, from their mirrors among those.
enum class TablePart { whole, lowerHalf, upperHalf };

// Fills the phases of one group of a 4096 x 128 table whose rows are mirror images: tap j of
// phase p stands at distance d, tap 128 - j of phase 4096 - p at exactly -d (p in 1..4095,
// j in 1..127); row 0 mirrors onto itself as j <-> 127 - j, row 2048 as j <-> 128 - j. The
// window depends on d only through x * x, the sinc is sin(-a) / (-b) == sin(a) / b because the
// C library's sine is exactly odd (it works on |x| and copies the sign back; the bit-for-bit
// tests against the plain formula keep watch over that). So each mirrored value is computed
// once and copied, which halves the sines. Only tap 0 of the rows above 2048 has no partner
// and is computed directly. Group g covers phases 128*g .. 128*g + 127 and their mirrors; the
// last group also covers phase 2048.
template <typename TapRange>
void fillMirroredGroup(float* table, int group, const TapRange& computeTaps, TablePart part = TablePart::whole)
{
    const bool lower = part != TablePart::upperHalf;
    const bool upper = part != TablePart::lowerHalf;
    const int first = group * (halfPhase / phaseGroupCount);
    const int last = (group == phaseGroupCount - 1) ? halfPhase : first + halfPhase / phaseGroupCount - 1;
    for (int p = first; p <= last; ++p) {
        float* row = table + int64_t(p) * filterTapCount;
        if (p == 0) {
            if (lower) {
                computeTaps(row, p, 0, 64);
                for (int j = 0; j < 64; ++j)
                    row[127 - j] = row[j];
            }
        } else if (p == halfPhase) {
            if (lower) {
                computeTaps(row, p, 0, 65);
                for (int j = 1; j < 64; ++j)
                    row[128 - j] = row[j];
            }
        } else {
            if (lower)
                computeTaps(row, p, 0, filterTapCount);
            if (upper) {
                float* mirror = table + int64_t(filterPhaseCount - p) * filterTapCount;
                computeTaps(mirror, filterPhaseCount - p, 0, 1);
                for (int j = 1; j < filterTapCount; ++j)
                    mirror[128 - j] = row[j];
            }
        }
    }
}

} // namespace tinysong::filtertable
