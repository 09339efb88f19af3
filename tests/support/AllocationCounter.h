#pragma once

// Counts heap allocations made while counting is on, by replacing the global allocation
// functions. Include it in exactly one translation unit of a test executable.

#include <atomic>
#include <cstdlib>
#include <new>

namespace tinysong::testing {

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};

} // namespace tinysong::testing

void* operator new(std::size_t size)
{
    if (tinysong::testing::counting.load())
        ++tinysong::testing::allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
