#pragma once

// Whether this test program (and the programs of its build that it runs) carries a sanitizer
// that reserves terabytes of address space for its shadow memory: under it, an address-space
// limit (ulimit -v, RLIMIT_AS) stops the program at its start, whatever it does afterwards.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TINYSONG_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TINYSONG_SHADOW_MEMORY 1
#endif

#if defined(TINYSONG_SHADOW_MEMORY)
#define SKIP_UNDER_ADDRESS_SPACE_LIMITS()                                                                         \
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit; the build without it " \
                    "runs this test"
#else
#define SKIP_UNDER_ADDRESS_SPACE_LIMITS() \
    do {                                  \
    } while (false)
#endif
