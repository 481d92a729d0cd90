// What every factory program makes of the demo phrase stays what it was when
// the references were recorded: the first pass over a fresh tape, the heads'
// first glide out to the program's delays and both LFOs moving. Faster
// kernels may change the last bits where they round differently, never what
// a listener hears: each program is reported as bit-identical or by how far
// its worst sample lies off, and fails above -120 dBFS.
//
// A reference keeps a hash of every block of the two main outputs, so that
// bit-identity is checked on every sample, and the samples themselves of every
// fifth block as a lossless WavPack float stream (all of them would be 14 MB),
// on which the distance of a changed output is measured sample by sample. A
// change that shows only in blocks whose samples are not kept fails too. The
// DISABLED_ case below makes the references from the code as it is (run it
// with --gtest_also_run_disabled_tests after a deliberate change of sound,
// and say so in the commit).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shell/TapeCodec.h"
#include "tests/support/EngineHarness.h"
#include "tools/vsthost/DemoPhrase.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlockFrames = 512;  // the renderer's default block
// The worst difference from the reference a program may show.
constexpr double kBoundDbfs = -120.0;
// Half a second of echoes after the phrase; Looong Delay's tape is a minute,
// so its first pass is all the render holds.
constexpr int kTailFrames = 22050;
// The samples of one block in this many are kept.
constexpr int kKeepEvery = 5;
constexpr uint32_t kMagic = 0x564c5052;  // "RPLV"

std::string ReferencePath(int program) {
  char name[32];
  std::snprintf(name, sizeof name, "/program-%02d.ref", program);
  return std::string(VELTRANE_PROGRAM_OUTPUT_DIR) + name;
}

// The two main outputs of a fresh engine in the given build playing the demo
// phrase and its tail with the program loaded, interleaved. In place, the
// output buffers are the input buffers, as Ardour hands them over.
std::vector<float> Render(int program, bool fxLoop, bool inPlace = false) {
  EngineHarness engine(fxLoop, static_cast<float>(kRate), kBlockFrames);
  engine.LoadPreset(program);
  engine.AwaitTape();  // a program with a longer tape waits for it before playing
  Channels in = vsthost::MakeDemoPhrase(kRate, 120.0);
  for (auto& channel : in) channel.resize(channel.size() + kTailFrames, 0.0f);
  const Channels out = engine.Run(in, kBlockFrames, inPlace);
  for (int c = 2; c < engine.channels(); ++c) {
    // The FX-loop build's sends carry silence while its loops are off.
    EXPECT_TRUE(std::all_of(out[c].begin(), out[c].end(), [](float s) { return s == 0.0f; }))
        << "send " << c;
  }
  std::vector<float> interleaved(2 * out[0].size());
  for (size_t i = 0; i < out[0].size(); ++i) {
    interleaved[2 * i] = out[0][i];
    interleaved[2 * i + 1] = out[1][i];
  }
  return interleaved;
}

size_t Blocks(size_t samples) {
  return (samples / 2 + kBlockFrames - 1) / kBlockFrames;
}

// The samples of block b: [first, last).
std::pair<size_t, size_t> BlockSamples(size_t b, size_t samples) {
  return {2 * b * kBlockFrames, std::min(samples, 2 * (b + 1) * kBlockFrames)};
}

// FNV-1a over the bits of a block's samples.
uint64_t Hash(const float* samples, size_t count) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(samples[i]);
    for (int byte = 0; byte < 4; ++byte, bits >>= 8) h = (h ^ (bits & 0xff)) * 1099511628211ull;
  }
  return h;
}

// The hash of every block, and the samples of the kept blocks, in order.
struct Reference {
  std::vector<uint64_t> hashes;
  std::vector<float> kept;
};

Reference Make(const std::vector<float>& out) {
  Reference r;
  for (size_t b = 0; b < Blocks(out.size()); ++b) {
    const auto [first, last] = BlockSamples(b, out.size());
    r.hashes.push_back(Hash(out.data() + first, last - first));
    if (b % kKeepEvery == 0) r.kept.insert(r.kept.end(), out.begin() + first, out.begin() + last);
  }
  return r;
}

void Save(const Reference& r, const std::string& path) {
  std::vector<uint8_t> stream;
  std::string error;
  ASSERT_TRUE(tapecodec::Encode(r.kept.data(), static_cast<int64_t>(r.kept.size() / 2),
                                static_cast<int>(kRate), stream, error))
      << error;
  const uint32_t header[3] = {kMagic, static_cast<uint32_t>(r.hashes.size()),
                              static_cast<uint32_t>(r.kept.size() / 2)};
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(header), sizeof header);
  file.write(reinterpret_cast<const char*>(r.hashes.data()),
             static_cast<std::streamsize>(r.hashes.size() * sizeof(uint64_t)));
  file.write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  ASSERT_TRUE(file.good()) << path;
}

Reference Load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  Reference r;
  uint32_t header[3];
  if (bytes.size() < sizeof header) {
    ADD_FAILURE() << path << ": missing or short";
    return r;
  }
  std::memcpy(header, bytes.data(), sizeof header);
  const size_t hashBytes = size_t{header[1]} * sizeof(uint64_t);
  if (header[0] != kMagic || bytes.size() < sizeof header + hashBytes) {
    ADD_FAILURE() << path << ": not a reference";
    return r;
  }
  r.hashes.resize(header[1]);
  std::memcpy(r.hashes.data(), bytes.data() + sizeof header, hashBytes);
  r.kept.resize(2 * size_t{header[2]});
  std::string error;
  const size_t offset = sizeof header + hashBytes;
  if (!tapecodec::Decode(bytes.data() + offset, bytes.size() - offset, header[2], r.kept.data(),
                         error)) {
    ADD_FAILURE() << path << ": " << error;
  }
  return r;
}

// How the output differs from the reference: blocks whose bits differ, and
// among the kept ones the worst sample difference in dBFS.
struct Difference {
  int changedBlocks = 0;
  int changedKeptBlocks = 0;
  double worstDbfs = -INFINITY;
  size_t worstFrame = 0;
};

Difference Compare(const std::vector<float>& out, const Reference& r) {
  Difference d;
  double worst = 0.0;
  size_t keptAt = 0;
  for (size_t b = 0; b < Blocks(out.size()); ++b) {
    const auto [first, last] = BlockSamples(b, out.size());
    const bool kept = b % kKeepEvery == 0;
    if (Hash(out.data() + first, last - first) != r.hashes[b]) {
      ++d.changedBlocks;
      if (kept) ++d.changedKeptBlocks;
    }
    if (!kept) continue;
    for (size_t i = first; i < last; ++i, ++keptAt) {
      const double diff = std::fabs(double{out[i]} - double{r.kept[keptAt]});
      if (!(diff <= worst)) {  // a NaN is the worst of all
        worst = std::isnan(diff) ? INFINITY : diff;
        d.worstFrame = i / 2;
      }
    }
  }
  if (worst > 0.0) d.worstDbfs = 20.0 * std::log10(worst);
  return d;
}

struct Build {
  const char* name;
  bool fxLoop;
};
void PrintTo(const Build& build, std::ostream* os) {
  *os << build.name;
}

class ProgramOutput : public testing::TestWithParam<std::tuple<int, Build>> {};

TEST_P(ProgramOutput, StaysWithinTheBoundOfItsReference) {
  const auto [program, build] = GetParam();
  const char* name = esPresets[program].name;
  const std::vector<float> out = Render(program, build.fxLoop);
  const Reference reference = Load(ReferencePath(program));
  ASSERT_EQ(reference.hashes.size(), Blocks(out.size())) << ReferencePath(program);
  ASSERT_EQ(reference.kept.size(), Make(out).kept.size()) << ReferencePath(program);
  const Difference d = Compare(out, reference);
  if (d.changedBlocks == 0) {
    std::printf("  %-20s %-8s bit-identical\n", name, build.name);
    return;
  }
  std::printf("  %-20s %-8s %d of %zu blocks changed; worst %.1f dBFS at frame %zu\n", name,
              build.name, d.changedBlocks, reference.hashes.size(), d.worstDbfs, d.worstFrame);
  EXPECT_GT(d.changedKeptBlocks, 0) << name << ": changed only where no samples are kept";
  EXPECT_LE(d.worstDbfs, kBoundDbfs) << name << " at frame " << d.worstFrame;
}

// A host that processes in place hears what one with separate buffers
// hears, bit for bit: no stage reads an input after the output was written
// over it (the input meter of the steady write once did, and a loop of a
// plain delay was taken for a blank tape).
TEST_P(ProgramOutput, InPlaceIsTheSameToTheBit) {
  const auto [program, build] = GetParam();
  const std::vector<float> apart = Render(program, build.fxLoop);
  const std::vector<float> inPlace = Render(program, build.fxLoop, true);
  ASSERT_EQ(apart.size(), inPlace.size());
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < apart.size(); ++i) {
    if (std::bit_cast<uint32_t>(apart[i]) == std::bit_cast<uint32_t>(inPlace[i])) continue;
    if (differ++ == 0) first = i;
  }
  EXPECT_EQ(differ, 0u) << esPresets[program].name << ": first at sample " << first;
}

// The programs sound the same in both builds while the FX loops are off, so
// one reference serves both.
INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramOutput,
                         testing::Combine(testing::Range(0, kNumPrograms),
                                          testing::Values(Build{"standard", false},
                                                          Build{"fx-loop", true})),
                         [](const testing::TestParamInfo<ProgramOutput::ParamType>& info) {
                           return "Program" + std::to_string(std::get<0>(info.param)) + "_" +
                                  (std::get<1>(info.param).fxLoop ? "FxLoop" : "Standard");
                         });

// Records the references from the code as it is now.
TEST(ProgramOutputReference, DISABLED_Record) {
  for (int program = 0; program < kNumPrograms; ++program) {
    const std::string path = ReferencePath(program);
    Save(Make(Render(program, false)), path);
    std::printf("  %-20s %s\n", esPresets[program].name, path.c_str());
  }
}

}  // namespace
