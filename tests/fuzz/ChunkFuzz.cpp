// Arbitrary bytes as the state a host hands back: first to the chunk reader
// alone, then, with the checksum made to match so that they reach past it,
// to a live instance's effSetChunk, which restores programs and decodes the
// tape (resampling it when it was saved at another rate).
//
// Seeds: tests/fuzz/chunk-corpus (written by the DISABLED_WriteFuzzSeeds
// test of tests/shell/ProjectStateTest.cpp, plus what fuzzing found).
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/OdrkCrossDelay.h"
#include "shell/StateChunk.h"
#include "tests/fuzz/FuzzInstance.h"

namespace {

OdrkCrossDelay* g_effect = nullptr;

// A tape the fuzzer's bytes claim is restored for real only when it is
// small: the fuzzer should spend its time in the reader, not in memset.
constexpr int32_t kMostFrames = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_effect = fuzzing::MakeInstance();
  AEffect* e = g_effect->getAeffect();
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  statechunk::Contents contents;
  std::string error;
  statechunk::ParseOptions options;
  options.verifyChecksum = false;
  const bool parsed = statechunk::Parse(data, size, contents, error, options);
  if (parsed && contents.hasTape && contents.tape.frames > kMostFrames) return 0;
  if (parsed && contents.hasTape) {
    // Into a tape of its own length, and of its length at another rate.
    for (float rate : {contents.tape.sampleRate, 48000.0f}) {
      statechunk::Target target;
      target.sampleRate = rate;
      target.requestSeconds = contents.tape.requestSeconds;
      target.seconds = contents.tape.seconds;
      target.frames = static_cast<int32_t>(
          std::lround(static_cast<double>(contents.tape.frames) * rate / contents.tape.sampleRate));
      if (target.frames <= 0 || target.frames > kMostFrames) continue;
      RestoredTape restored;
      if (statechunk::Restore(contents.tape, target, restored, error)) {
        TAUBuffer<float>::Free(restored.storage);
      }
    }
  }
  // The instance's own path, checksum made good.
  if (size >= statechunk::kHeaderBytes && size < (1u << 24)) {
    std::vector<uint8_t> chunk(data, data + size);
    const uint32_t crc = static_cast<uint32_t>(
        crc32_z(0, chunk.data() + statechunk::kHeaderBytes, size - statechunk::kHeaderBytes));
    std::memcpy(chunk.data() + 24, &crc, sizeof crc);
    g_effect->setChunk(chunk.data(), static_cast<VstInt32>(size), false);
  }
  return 0;
}
