#pragma once

#include <cstdlib>
#include <new>

namespace tinysong {

// An allocation that the memory is not there for: std::bad_alloc, which the loader reports as
// running out of memory. A build without exceptions (the small Windows program, whose heap
// raises the system's out-of-memory exception before an allocation can fail) ends there.
[[noreturn]] inline void failOutOfMemory()
{
#if defined(__cpp_exceptions)
    throw std::bad_alloc();
#else
    std::abort();
#endif
}

} // namespace tinysong
