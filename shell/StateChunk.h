// The plug-in's saved state as one block of bytes (a VST 2.4 chunk): a
// program (its name and values), or the bank a host keeps in its project
// (every program, the current one, and the tape where it was written, with
// what the looper held). Any plug-in format can store these bytes.
//
// Layout, little-endian. A 32-byte header: "VltS", the format version (u16),
// the oldest version that can read it (u16), the kind (u32: 1 program,
// 2 bank), the header's size (u32), the payload's size (u64), the payload's
// CRC-32 (u32), zero (u32). Then sections, each a four-letter tag, its size
// (u64) and its body; a reader skips the sections it does not know, so a
// later version may add some and still be read here:
//   "PROG"  value count (u32), name (32 bytes, NUL-terminated), values (f32,
//           real units, by parameter id)
//   "BANK"  program count (u32), current program (u32); the programs follow
//           as "PROG" sections
//   "TAPE"  the tape's rate (f32), length in frames (i32), channels (u32, 2),
//           the "Max Delay Time" it was made for and its length in seconds
//           (f32 each); the looper's state (its size (u32), then the fields
//           of LooperState in order); the written runs (count (u32), then
//           first frame and frame count (i32 each)); the audio of the runs in
//           order, in segments of at most kSegmentFrames that never span two
//           runs (count (u32), then per segment frames (i32) and bytes (u64),
//           then every segment's WavPack stream).
//
// Threads: any but the audio thread; everything here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/TapeState.h"

namespace statechunk {

inline constexpr char kMagic[4] = {'V', 'l', 't', 'S'};
inline constexpr uint16_t kVersion = 1;
inline constexpr uint32_t kHeaderBytes = 32;
inline constexpr int32_t kSegmentFrames = 1 << 20;
inline constexpr int kNameBytes = 32;

enum class Kind : uint32_t { kProgram = 1, kBank = 2 };

struct Program {
  std::string name;
  std::vector<float> values;  // real units, by parameter id; as many as were saved
};

// A tape section as read: checked for sense, its audio still compressed
// (the segments point into the chunk, valid while it is).
struct Tape {
  float sampleRate = 0.0f;
  int32_t frames = 0;
  float requestSeconds = 0.0f;
  float seconds = 0.0f;
  LooperState looper;
  struct Run {
    int32_t first, count;
  };
  std::vector<Run> runs;
  struct Segment {
    int32_t frames;
    const uint8_t* data;
    size_t bytes;
  };
  std::vector<Segment> segments;
};

struct Contents {
  Kind kind = Kind::kProgram;
  std::vector<Program> programs;
  uint32_t currentProgram = 0;
  bool hasTape = false;
  Tape tape;
  // A tape section that was there but could not be taken: why. The
  // programs are good all the same.
  std::string tapeError;
};

struct ParseOptions {
  bool verifyChecksum = true;  // the fuzzer reaches past it
};

// Reads a chunk. False, with `error` naming the fault, when nothing in it can
// be trusted: not ours, cut short, damaged, made by a version this one cannot
// read, or sizes that make no sense. Nothing is allocated that the bytes do
// not prove.
bool Parse(const void* data, size_t size, Contents& out, std::string& error,
           ParseOptions options = {});

std::vector<uint8_t> WriteProgram(const Program& program);

// The tape to save: a pinned snapshot (TapeEngine::PinTape) and its written
// regions. Copied and compressed on `threads` threads.
struct TapeToSave {
  const TapeSnapshot* snapshot = nullptr;
  int threads = 1;
};
// A bank, with the tape when `tape` has one. False with `error` when the
// tape could not be compressed (the bank is then written without it).
bool WriteBank(const std::vector<Program>& programs, uint32_t current, const TapeToSave& tape,
               std::vector<uint8_t>& out, std::string& error);

// What the tape is restored into: the engine's rate and the tape its
// "Max Delay Time" gives on this machine.
struct Target {
  float sampleRate;
  int32_t frames;
  float requestSeconds;
  float seconds;
};
// Decodes a tape section into a new tape for `target`, resampled when it was
// saved at another rate. False with `error` when it does not fit (another
// length of time than the target's) or its audio is damaged; nothing is
// allocated before the lengths agree.
bool Restore(const Tape& tape, const Target& target, RestoredTape& out, std::string& error);

}  // namespace statechunk
