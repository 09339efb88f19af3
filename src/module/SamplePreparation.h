#pragma once

namespace tinysong {

struct Instrument;

// Makes the loop points safe and builds the two playing planes from decodedFrames: 4096
// frames of lead-in (3073 zeros, then 1023 copies of the first frame), the sample at index
// planeLead, then 1023 copies of the last frame and zeros, with the 1024-frame loop
// continuation written after loopEnd of a looped sample. Does nothing without decoded frames.
// Throws std::bad_alloc when the planes cannot be allocated (the loader reports that as out of
// memory); true otherwise.
bool prepareSample(Instrument& instrument);

} // namespace tinysong
