#include "writer/PatternStreamWriter.h"

#include "base/LittleEndian.h"
#include "writer/ByteWriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tinysong::writer {

namespace {

constexpr int columnCount = 5;

bool isMarker(uint8_t flags)
{
    return flags == patternSkipMarker || flags == patternEndMarker || flags == patternNextChannel;
}

// The columns of a cell that differ from the empty cell. Most cells of a song are empty, and
// every cell of the song's patterns passes here.
uint8_t changedColumns(const PatternCell& cell)
{
    if (cell.note == emptyCell.note && cell.instrument == emptyCell.instrument && cell.volume == emptyCell.volume &&
        cell.command == emptyCell.command && cell.info == emptyCell.info)
        return 0;
    uint8_t bits = 0;
    for (int c = 0; c < columnCount; ++c) {
        if (cellColumn(cell, c) != cellColumn(emptyCell, c))
            bits = uint8_t(bits | (1 << c));
    }
    return bits;
}

// Events of one channel, built in row order with the row advances worked out at the end.
class ChannelEvents {
public:
    explicit ChannelEvents(std::vector<PatternEvent>& out)
        : out_(out)
    {}

    // Appends an event at an absolute row (never before the previous one). Gaps of more than
    // 255 rows are bridged with touch events; the settling events of the last channel put
    // their order entries right again.
    void add(int row, uint8_t flags, const PatternCell& cell)
    {
        if (row < row_)
            throw std::invalid_argument("pattern events must come in row order");
        while (row - row_ > 255) {
            row_ += 255;
            out_.push_back(PatternEvent{255, patternTouch, emptyCell});
        }
        out_.push_back(PatternEvent{uint8_t(row - row_), flags, cell});
        row_ = row;
    }

    void nextChannel() { out_.push_back(PatternEvent{0, patternNextChannel, emptyCell}); }

private:
    std::vector<PatternEvent>& out_;
    int row_ = 0;
};

} // namespace

std::vector<uint8_t> encodePatternEvents(const std::vector<PatternEvent>& events)
{
    std::vector<uint8_t> rows;
    std::vector<uint8_t> flags;
    std::vector<uint8_t> planes[columnCount];
    uint8_t flagsSum = 0;
    uint8_t sums[columnCount] = {0, 0, 0, 0, 0};
    for (const PatternEvent& event : events) {
        rows.push_back(event.rowAdvance);
        flags.push_back(uint8_t(event.flags - flagsSum));
        flagsSum = event.flags;
        if (isMarker(event.flags))
            continue;
        for (int c = 0; c < columnCount; ++c) {
            if ((event.flags & (1 << c)) == 0)
                continue;
            const uint8_t value = cellColumn(event.cell, c);
            planes[c].push_back(uint8_t(value - sums[c]));
            sums[c] = value;
        }
    }

    ByteWriter out;
    out.i32(int32_t(events.size()));
    out.i32(int32_t(flags.size()));
    for (const std::vector<uint8_t>& plane : planes)
        out.i32(int32_t(plane.size()));
    out.append(rows);
    out.append(flags);
    for (const std::vector<uint8_t>& plane : planes)
        out.append(plane);
    return out.bytes;
}

std::vector<uint8_t> encodePatternStream(const std::vector<PatternCell>& cells, int patternCount,
                                         const std::vector<uint8_t>& orders)
{
    if (patternCount < 0 || patternCount > tinysong::patternCount ||
        cells.size() < size_t(patternCount) * rowsPerPattern * patternChannelCount)
        throw std::invalid_argument("pattern cells do not cover patternCount patterns");
    std::vector<const PatternCell*> patterns(static_cast<size_t>(patternCount));
    for (int pattern = 0; pattern < patternCount; ++pattern)
        patterns[size_t(pattern)] = cells.data() + cellIndex(pattern, 0, 0);
    return encodePatternStream(patterns, orders);
}

std::vector<uint8_t> encodePatternStream(const std::vector<const PatternCell*>& patterns,
                                         const std::vector<uint8_t>& orders)
{
    const int patternCount = int(patterns.size());
    if (patternCount > tinysong::patternCount)
        throw std::invalid_argument("more than 256 patterns");
    if (orders.size() > size_t(orderListSize))
        throw std::invalid_argument("more than 256 orders");

    // The order entry each pattern must end with: k, 254 or 255 (255 past the given list).
    std::vector<uint8_t> wanted(orderListSize, orderEnd);
    for (size_t k = 0; k < orders.size(); ++k) {
        if (orders[k] != k && orders[k] != orderSkip && orders[k] != orderEnd)
            throw std::invalid_argument("order " + std::to_string(k) + " must hold " + std::to_string(k) +
                                        ", 254 or 255: orders are implicit in a pattern stream");
        wanted[k] = orders[k];
    }

    // Every pattern up to the last one that has cells or an order entry gets one settling event
    // in the last channel, after that channel's cells of the pattern: a touch for an entry that
    // plays its pattern, a skip or end marker otherwise. Since it comes last in the stream it
    // decides the entry, and it also keeps the channel's row gaps short.
    const int settledPatterns = std::max(patternCount, int(orders.size()));
    std::vector<PatternEvent> events;
    for (int channel = 0; channel < patternChannelCount; ++channel) {
        ChannelEvents out(events);
        const bool last = channel == patternChannelCount - 1;
        for (int pattern = 0; pattern < settledPatterns; ++pattern) {
            int lastRow = 0;
            if (pattern < patternCount) {
                for (int row = 0; row < rowsPerPattern; ++row) {
                    const PatternCell& cell = patterns[size_t(pattern)][row * patternChannelCount + channel];
                    const uint8_t columns = changedColumns(cell);
                    if (columns == 0)
                        continue;
                    out.add(pattern * rowsPerPattern + row, columns, cell);
                    lastRow = row;
                }
            }
            if (last) {
                const uint8_t want = wanted[size_t(pattern)];
                const uint8_t flags = want == orderSkip  ? patternSkipMarker
                                      : want == orderEnd ? patternEndMarker
                                                         : patternTouch;
                out.add(pattern * rowsPerPattern + lastRow, flags, emptyCell);
            }
        }
        out.nextChannel();
    }
    return encodePatternEvents(events);
}

int32_t patternStreamEventCount(const std::vector<uint8_t>& stream)
{
    return stream.size() < 4 ? 0 : loadI32(stream.data());
}

} // namespace tinysong::writer
