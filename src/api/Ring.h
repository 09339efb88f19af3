#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tinysong {

// A ring of records numbered from 0 on: record k lives at k modulo the capacity, so it holds
// the last `capacity` records written. Which numbers are valid is the owner's to count.
// Allocates when constructed, never after.
template <typename Record> class Ring {
public:
    explicit Ring(int32_t capacity)
        : records_(size_t(std::max(capacity, 1)))
    {}

    int64_t capacity() const { return int64_t(records_.size()); }
    Record& operator[](int64_t k) { return records_[size_t(k % capacity())]; }
    const Record& operator[](int64_t k) const { return records_[size_t(k % capacity())]; }

private:
    std::vector<Record> records_;
};

} // namespace tinysong
