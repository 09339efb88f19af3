#pragma once

// The module writer: encoders that are the exact inverses of the player's decoders, and a
// builder that lays out whole images.
//
//   using namespace tinysong::writer;
//   ModuleLayout layout;                                  // a stream image ("CRSM")
//   layout.header.orderCount = 1;
//   std::vector<PatternCell> cells(64 * 32, emptyCell);
//   cells[cellIndex(0, 0, 0)] = PatternCell{48, 1, 255, 0, 0};
//   layout.patternStream = encodePatternStream(cells, 1, {0});
//   layout.instruments.push_back(InstrumentEntry{sampleInstrument(7, 3), encodeDeltaPcm({1, 2, 3}, nullptr, false, false)});
//   layout.chunkList = masterDeviceChunkList();
//   std::vector<uint8_t> image = buildModuleImage(layout);
//
// Everything here runs offline (tests, packer); errors are reported by std::invalid_argument.

#include "base/Instrument.h" // pack codes and flag bits
#include "writer/ByteWriter.h"
#include "writer/ChunkWriter.h"
#include "writer/ImageBuilder.h"
#include "writer/PartialStreamWriter.h"
#include "writer/PatternStreamWriter.h"
#include "writer/SampleEncoders.h"
