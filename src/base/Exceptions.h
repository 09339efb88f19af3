#pragma once

// Where the embedding interface turns a failed allocation into an error value. The Windows
// library is built without exceptions (it links no C++ run-time that could unwind): there a
// failed allocation raises the system's out-of-memory exception instead of std::bad_alloc,
// and a block keeps only its try part. A handler written with TINYSONG_CATCH must not name
// the exception object.
#if defined(__cpp_exceptions)
#define TINYSONG_TRY try
#define TINYSONG_CATCH(declaration) catch (declaration)
#else
#define TINYSONG_TRY if (true)
#define TINYSONG_CATCH(declaration) if (false)
#endif
