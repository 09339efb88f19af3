# The options of the small program: the Windows program (windows/CMakeLists.txt) and the Linux
# build of the same player that `make bench` measures (-DTINYSONG_SMALL=ON).
#
# Size first: -Os, no exceptions, no RTTI, no unwind tables, every function in a section of its
# own so that the linker drops what nothing uses, static locals without guards (one thread).
# Not -fdata-sections: MinGW's GCC then gives every zero-initialised object a .data section
# with its bytes in the file (megabytes of work areas) instead of .bss. -fno-math-errno lets sqrt be one instruction (no errno to set); the results are
# the same bits. -mtune=nocona (the Pentium 4 family's tuning; the instruction set stays the
# baseline's) gives code that xz packs about 900 bytes smaller than the generic tuning does, for
# the same speed on current processors; it chooses instructions, never what they compute.
# -fomit-frame-pointer: MinGW's i686 compiler keeps a frame pointer in every function otherwise
# (a push, a move and a pop each), 350 bytes after xz of the player; x86-64 omits it anyway.
set(TINYSONG_SMALL_COMPILE_OPTIONS
  -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fno-threadsafe-statics -fno-math-errno -mtune=nocona -fomit-frame-pointer)

# What the player core leaves out (the same sources, these switches):
#   TINYSONG_ONE_THREAD        start-up work on the calling thread, no thread library or locks
#   TINYSONG_SSE2_ONLY         the baseline (SSE2) code only: no processor dispatch for the mixer's kernels
#                              and the reverb's allpass stretch
#   TINYSONG_PLAIN_MATH        the start-up tables with the plain C library chains only, no
#                              vector paths
#   TINYSONG_SIZE_FIRST        one copy of a loop body where the full build compiles a second,
#                              faster one for the steady part of the loop
#   TINYSONG_NO_NOTE_CACHE     no note cache (mix/NoteCache.h): the program plays in real time
#                              with room to spare, so its bytes would buy nothing
set(TINYSONG_SMALL_DEFINITIONS TINYSONG_ONE_THREAD=1 TINYSONG_SSE2_ONLY=1 TINYSONG_PLAIN_MATH=1 TINYSONG_SIZE_FIRST=1
  TINYSONG_NO_NOTE_CACHE=1)
