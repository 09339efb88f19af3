#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tinysong {

// One walk over the parts of a playback state that change while a song plays, used three ways:
// to measure how many bytes they take, to save them into a buffer of that size, and to put them
// back from it. Each part names its changing fields once, in one routine taking a StateCopy, so
// saving and restoring cannot drift apart. The fields must be plain data, and the walk must
// name the same fields in the same order every time for one loaded song (sizes fixed at load).
class StateCopy {
public:
    static StateCopy measure() { return StateCopy(Direction::measure, nullptr); }
    static StateCopy saveTo(uint8_t* buffer) { return StateCopy(Direction::save, buffer); }
    static StateCopy restoreFrom(const uint8_t* buffer)
    {
        return StateCopy(Direction::restore, const_cast<uint8_t*>(buffer));
    }

    template <typename T> void value(T& field) { span(&field, 1); }

    template <typename T> void span(T* first, size_t count)
    {
        static_assert(std::is_trivially_copyable_v<T>, "a state copy is a byte copy");
        bytes(first, count * sizeof(T));
    }

    // count elements of a ring of ringSize (a power of two) from index start on, wrapping.
    template <typename T> void ring(T* line, int32_t ringSize, int32_t start, int32_t count)
    {
        start &= ringSize - 1;
        const int32_t first = count < ringSize - start ? count : ringSize - start;
        span(line + start, size_t(first));
        span(line, size_t(count - first));
    }

    void bytes(void* at, size_t count)
    {
        if (direction_ == Direction::save)
            std::memcpy(buffer_ + size_, at, count);
        else if (direction_ == Direction::restore)
            std::memcpy(at, buffer_ + size_, count);
        size_ += count;
    }

    // Bytes measured, saved or restored so far.
    size_t size() const { return size_; }

private:
    enum class Direction { measure, save, restore };

    StateCopy(Direction direction, uint8_t* buffer)
        : direction_(direction)
        , buffer_(buffer)
    {}

    Direction direction_;
    uint8_t* buffer_;
    size_t size_ = 0;
};

} // namespace tinysong
