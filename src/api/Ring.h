#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tinysong {

// A ring of records numbered from 0 on: record k lives at k modulo the capacity, so it holds
// the last `capacity` records written. Which numbers are valid is the owner's to count. The
// capacity must be a power of two, so that a record's place is a mask, not a 64-bit division,
// on every tick. Allocates when constructed, never after.
template <typename Record> class Ring {
public:
    explicit Ring(int32_t capacity)
        : records_(size_t(capacity))
        , mask_(int64_t(capacity) - 1)
    {}

    int64_t capacity() const { return mask_ + 1; }
    Record& operator[](int64_t k) { return records_[size_t(k & mask_)]; }
    const Record& operator[](int64_t k) const { return records_[size_t(k & mask_)]; }

private:
    std::vector<Record> records_;
    int64_t mask_;
};

} // namespace tinysong
