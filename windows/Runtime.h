#pragma once

// What a Windows program of this project defines for the process entry (Runtime.cpp): its own
// work, run once the floating-point mode is set and the static constructors have run. Its
// result is the process's exit code.
int runProgram();
