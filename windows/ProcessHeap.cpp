// Every allocation of the Windows programs comes from the process heap with
// HEAP_GENERATE_EXCEPTIONS: an allocation either succeeds or raises the system's out-of-memory
// exception, which ends the process; nothing ever sees a null pointer. The programs link no C
// runtime, so this file is their malloc, calloc, realloc and free as well as the C++
// allocation operators.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

void* heapAllocate(std::size_t size, DWORD extraFlags = 0)
{
    // A zero-byte request still gets a unique block, as operator new and malloc promise.
    return HeapAlloc(GetProcessHeap(), HEAP_GENERATE_EXCEPTIONS | extraFlags, size == 0 ? 1 : size);
}

void heapFree(void* block)
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

// The process heap aligns to 8 bytes on 32-bit Windows. A stricter alignment over-allocates
// and keeps the heap block's address in the word just below the aligned block.
void* heapAllocateAligned(std::size_t size, std::size_t alignment)
{
    if (alignment <= MEMORY_ALLOCATION_ALIGNMENT)
        return heapAllocate(size);
    const std::size_t padding = alignment - 1 + sizeof(void*);
    if (size > SIZE_MAX - padding) {
        // The request cannot be expressed: fail the way an exhausted heap fails.
        RaiseException(STATUS_NO_MEMORY, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    void* raw = heapAllocate(size + padding);
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(raw) + padding) & ~std::uintptr_t(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void heapFreeAligned(void* block, std::size_t alignment)
{
    if (block == nullptr)
        return;
    if (alignment <= MEMORY_ALLOCATION_ALIGNMENT)
        heapFree(block);
    else
        heapFree(static_cast<void**>(block)[-1]);
}

} // namespace

// The tag object of new (std::nothrow), which the C++ run-time would define.
namespace std {
const nothrow_t nothrow{};
} // namespace std

void* operator new(std::size_t size)
{
    return heapAllocate(size);
}
void* operator new[](std::size_t size)
{
    return heapAllocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return heapAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return heapAllocate(size);
}
void operator delete(void* block) noexcept
{
    heapFree(block);
}
void operator delete[](void* block) noexcept
{
    heapFree(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    heapFree(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    heapFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    heapFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    heapFree(block);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return heapAllocateAligned(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return heapAllocateAligned(size, std::size_t(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return heapAllocateAligned(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return heapAllocateAligned(size, std::size_t(alignment));
}
void operator delete(void* block, std::align_val_t alignment) noexcept
{
    heapFreeAligned(block, std::size_t(alignment));
}
void operator delete[](void* block, std::align_val_t alignment) noexcept
{
    heapFreeAligned(block, std::size_t(alignment));
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept
{
    heapFreeAligned(block, std::size_t(alignment));
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept
{
    heapFreeAligned(block, std::size_t(alignment));
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    heapFreeAligned(block, std::size_t(alignment));
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    heapFreeAligned(block, std::size_t(alignment));
}

// The C allocation functions.
extern "C" {

void* malloc(std::size_t size)
{
    return heapAllocate(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        RaiseException(STATUS_NO_MEMORY, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return heapAllocate(count * size, HEAP_ZERO_MEMORY);
}

void* realloc(void* block, std::size_t size)
{
    if (block == nullptr)
        return heapAllocate(size);
    if (size == 0) {
        heapFree(block);
        return nullptr;
    }
    return HeapReAlloc(GetProcessHeap(), HEAP_GENERATE_EXCEPTIONS, block, size);
}

void free(void* block)
{
    heapFree(block);
}

} // extern "C"
