#pragma once

namespace tinysong::cli {

// Turns SIGINT and SIGTERM into a flag that the outputs poll, so an interrupted run still
// removes its temporary file and leaves the terminal line tidy. Also ignores SIGXFSZ, so a
// file-size limit shows up as a write error instead of killing the process mid-file.
void installInterruptionHandlers();

bool interrupted();

} // namespace tinysong::cli
