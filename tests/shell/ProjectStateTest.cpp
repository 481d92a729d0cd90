// What a host keeps in its project: programs and the bank as chunks, the
// tape with its loop, and what happens to chunks that cannot be read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/Preferences.h"
#include "shell/StateChunk.h"
#include "tests/support/PluginHarness.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes GetChunk(OdrkCrossDelay& effect, bool preset) {
  void* data = nullptr;
  AEffect* e = effect.getAeffect();
  const VstIntPtr size = e->dispatcher(e, effGetChunk, preset ? 1 : 0, 0, &data, 0.0f);
  if (size <= 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return Bytes(bytes, bytes + size);
}

VstIntPtr SetChunk(OdrkCrossDelay& effect, Bytes chunk, bool preset) {
  AEffect* e = effect.getAeffect();
  return e->dispatcher(e, effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(chunk.size()),
                       chunk.data(), 0.0f);
}

// A chunk edited by a test gets a true checksum again, so that what it
// edited is what the reader meets.
void Rechecksum(Bytes& chunk) {
  const uint32_t crc =
      static_cast<uint32_t>(crc32_z(0, chunk.data() + statechunk::kHeaderBytes,
                                    chunk.size() - statechunk::kHeaderBytes));
  std::memcpy(chunk.data() + 24, &crc, sizeof crc);
}

// The offset of a section's body in a chunk, or 0.
size_t FindSection(const Bytes& chunk, const char (&tag)[5], int nth = 0) {
  size_t at = statechunk::kHeaderBytes;
  while (at + 12 <= chunk.size()) {
    uint64_t size;
    std::memcpy(&size, chunk.data() + at + 4, sizeof size);
    if (std::memcmp(chunk.data() + at, tag, 4) == 0 && nth-- == 0) return at + 12;
    at += 12 + size;
  }
  return 0;
}

// Records a second of noise into a loop of half a second that keeps all it
// holds (all feedback), and plays it a while.
void RecordLoop(PluginHarness& h) {
  h.Set(kDelayTime, 0.5f);
  h.Set(kMasterFeedback, 100.0f);
  h.Set(kEffectLevel, 1.0f);
  h.Settle();
  const long frames = 44100;
  h.Run({Noise(frames, 7, 0.3f), Noise(frames, 8, 0.3f)});
  h.Silence(11025);
}

double MaxDifference(const Channels& a, const Channels& b) {
  double most = 0.0;
  for (size_t c = 0; c < a.size(); ++c) {
    for (size_t i = 0; i < a[c].size(); ++i) most = std::max<double>(most, std::fabs(a[c][i] - b[c][i]));
  }
  return most;
}

double Energy(const Channels& a) {
  double sum = 0.0;
  for (const auto& channel : a) {
    for (float x : channel) sum += double{x} * x;
  }
  return sum;
}

struct LoopCase {
  const char* name;
  bool fxLoop;
  // What the looper is set to after recording, in order (id, real value).
  std::vector<std::pair<int, float>> settings;
  bool restoreSwitchedOff;  // restored before the host switches the plug-in on
};

class LoopComesBack : public testing::TestWithParam<LoopCase> {};

// The restored instance goes on exactly as the saved one would have: same
// tape, same heads, same looper state, sample for sample.
TEST_P(LoopComesBack, SampleForSampleInAFreshInstance) {
  const LoopCase& c = GetParam();
  PluginHarness saved(c.fxLoop);
  RecordLoop(saved);
  for (const auto& [id, value] : c.settings) saved.Set(id, value);
  if (!c.settings.empty()) saved.Silence(22050);
  const Bytes chunk = GetChunk(saved.effect(), false);
  ASSERT_FALSE(chunk.empty());

  PluginHarness restored(c.fxLoop);
  if (c.restoreSwitchedOff) {
    AEffect* e = restored.effect().getAeffect();
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    ASSERT_EQ(SetChunk(restored.effect(), chunk, false), 1);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  } else {
    ASSERT_EQ(SetChunk(restored.effect(), chunk, false), 1);
  }
  for (int id = 0; id < kNumParams; ++id) {
    EXPECT_EQ(restored.Get(id), saved.Get(id)) << astParamInfos[id].name;
  }
  const Channels expected = saved.Silence(44100);
  const Channels got = restored.Silence(44100);
  EXPECT_GT(Energy(expected), 100.0);
  EXPECT_EQ(MaxDifference(expected, got), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Looper, LoopComesBack,
    testing::Values(
        LoopCase{"Playing", false, {}, false},
        LoopCase{"Frozen", false, {{kFreezeLoop, 1.0f}}, false},
        LoopCase{"FrozenAtTheLastLoop", false, {{kFreezeMode, 1.0f}, {kFreezeLoop, 1.0f}}, false},
        LoopCase{"Reversed", false, {{kReverse, 1.0f}}, false},
        LoopCase{"Stopped", false, {{kStop, 1.0f}}, false},
        LoopCase{"PitchedUp", false, {{kPitch, 7.0f}}, false},
        LoopCase{"PitchLfo", false, {{kPitchLfoDepth, 0.5f}}, false},
        LoopCase{"FilterLfo", false, {{kFilterType, 1.0f}, {kFilterLfoDepth, 1.5f}}, false},
        LoopCase{"EnvelopeClosed", false, {{kEnvGate, 0.0f}}, false},
        LoopCase{"CrossfadingHeads", false, {{kDelayInertiaMode, 1.0f}, {kDelayTime, 0.3f}}, false},
        LoopCase{"DigitalMode", false, {{kDigitalMode, 1.0f}}, false},
        LoopCase{"FxLoopPlaying", true, {}, false},
        LoopCase{"FxLoopFrozen", true, {{kFreezeLoop, 1.0f}}, false},
        LoopCase{"RestoredSwitchedOff", false, {}, true},
        LoopCase{"FrozenRestoredSwitchedOff", false, {{kFreezeLoop, 1.0f}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A program chunk carries its name and its values exactly, and nothing else:
// the tape stays as it is.
TEST(ProgramChunk, CarriesTheNameAndEveryValueExactly) {
  PluginHarness from, to;
  RecordLoop(to);
  auto tapeEnergy = [&to] {
    const TapeEngine& engine = to.effect().Engine();
    return Energy({std::vector<float>(engine.TapeData(), engine.TapeData() + 2 * engine.TapeFrames())});
  };
  const double before = tapeEnergy();
  char name[] = "My Loop Settings";
  from.effect().setProgramName(name);
  for (int id = 0; id < kNumParams; ++id) {
    const ParamInfo& p = astParamInfos[id];
    from.effect().SetParameterValue(id, p.minimum + (p.maximum - p.minimum) * 0.37f);
  }
  from.effect().SetParameterValue(kMaxDelayTime, 10.0f);  // the tape stays
  from.effect().SetParameterValue(kClearLoop, 0.0f);
  const Bytes chunk = GetChunk(from.effect(), true);
  ASSERT_GT(chunk.size(), 82u * 4u);
  EXPECT_LT(chunk.size(), 1024u);
  ASSERT_EQ(SetChunk(to.effect(), chunk, true), 1);
  for (int id = 0; id < kNumParams; ++id) {
    EXPECT_EQ(to.Get(id), from.Get(id)) << astParamInfos[id].name;
  }
  char got[32] = {};
  to.effect().getProgramName(got);
  EXPECT_STREQ(got, name);
  EXPECT_EQ(tapeEnergy(), before);
}

TEST(BankChunk, CarriesEveryProgramAndTheCurrentOne) {
  PluginHarness from, to;
  for (int p = 0; p < 12; ++p) {
    from.effect().setProgram(p);
    from.effect().SetParameterValue(kBeats, static_cast<float>(p + 1));
    std::string name = "Bank " + std::to_string(p);
    from.effect().setProgramName(name.data());
  }
  from.effect().setProgram(7);
  ASSERT_EQ(SetChunk(to.effect(), GetChunk(from.effect(), false), false), 1);
  EXPECT_EQ(to.effect().getProgram(), 7);
  for (int p = 0; p < 12; ++p) {
    char name[32] = {};
    to.effect().getProgramNameIndexed(0, p, name);
    EXPECT_EQ(std::string(name), "Bank " + std::to_string(p));
    EXPECT_EQ(to.effect().Program(p)->GetParameter(kBeats), p + 1.0f);
  }
}

// Without anything recorded the bank holds no tape, and restoring it leaves
// the tape of the instance alone.
TEST(BankChunk, AnEmptyTapeIsNotSaved) {
  PluginHarness from;
  from.Silence(44100);
  const Bytes chunk = GetChunk(from.effect(), false);
  EXPECT_EQ(FindSection(chunk, "TAPE"), 0u);
  EXPECT_LT(chunk.size(), 12u * 400u);
}

// ---- Chunks that cannot be read ----

struct BadChunk {
  const char* name;
  void (*spoil)(Bytes& chunk);
  VstIntPtr answer;        // 0: refused whole; 1: the parameters restored
  const char* message;     // on standard error
  bool tapeRestored;
};

void PutAt(Bytes& chunk, size_t at, const void* value, size_t size) {
  std::memcpy(chunk.data() + at, value, size);
}

const BadChunk kBadChunks[] = {
    {"Empty", [](Bytes& c) { c.clear(); }, 0, "the state is empty", false},
    {"CutInTheMagic", [](Bytes& c) { c.resize(3); }, 0, "cut short", false},
    {"CutInTheHeader", [](Bytes& c) { c.resize(20); }, 0, "cut short in its header", false},
    {"CutInTheBank", [](Bytes& c) { c.resize(c.size() / 3); }, 0, "size is not what its header says",
     false},
    {"CutByOneByte", [](Bytes& c) { c.pop_back(); }, 0, "size is not what its header says", false},
    {"AnotherPluginsChunk", [](Bytes& c) { std::memcpy(c.data(), "CcnK", 4); }, 0,
     "not Veltrane's", false},
    {"OneByteDamaged", [](Bytes& c) { c[c.size() / 2] ^= 0x40; }, 0, "checksum does not match",
     false},
    {"FromANewerVersion",
     [](Bytes& c) {
       const uint16_t version[2] = {7, 3};
       PutAt(c, 4, version, sizeof version);
     },
     0, "saved by a newer Veltrane (format 7", false},
    {"ANewerVersionThisOneCanRead",  // a later version's extra section is skipped
     [](Bytes& c) {
       const uint16_t version[2] = {2, 1};
       PutAt(c, 4, version, sizeof version);
       const char extra[] = "XTRA\x04\0\0\0\0\0\0\0abcd";
       c.insert(c.end(), extra, extra + 16);
       const uint64_t payload = c.size() - statechunk::kHeaderBytes;
       PutAt(c, 16, &payload, sizeof payload);
       Rechecksum(c);
     },
     1, "", true},
    {"AHeaderClaimingTerabytes",
     [](Bytes& c) {
       const uint64_t payload = uint64_t{1} << 42;
       PutAt(c, 16, &payload, sizeof payload);
     },
     0, "size is not what its header says", false},
    {"ASectionClaimingTerabytes",
     [](Bytes& c) {
       const uint64_t size = uint64_t{1} << 42;
       PutAt(c, FindSection(c, "TAPE") - 8, &size, sizeof size);
       Rechecksum(c);
     },
     0, "cut short", false},
    {"AnUnknownKind",
     [](Bytes& c) {
       const uint32_t kind = 9;
       PutAt(c, 8, &kind, sizeof kind);
     },
     0, "unknown kind (9)", false},
    {"ABankOfNoPrograms",
     [](Bytes& c) {
       const uint32_t count = 0;
       PutAt(c, FindSection(c, "BANK"), &count, sizeof count);
       Rechecksum(c);
     },
     0, "program count or current program makes no sense", false},
    {"TooFewPrograms",
     [](Bytes& c) {
       const uint32_t count = 13;
       PutAt(c, FindSection(c, "BANK"), &count, sizeof count);
       Rechecksum(c);
     },
     0, "holds 12 programs where 13 were expected", false},
    {"AProgramOfAMillionValues",
     [](Bytes& c) {
       const uint32_t count = 1000000;
       PutAt(c, FindSection(c, "PROG", 3), &count, sizeof count);
       Rechecksum(c);
     },
     0, "a program is cut short", false},
    {"ValuesThatAreNoNumber",
     [](Bytes& c) {
       const float nan = std::nanf("");
       PutAt(c, FindSection(c, "PROG", 0) + 4 + 32 + 4 * kDelayTime, &nan, sizeof nan);
       Rechecksum(c);
     },
     1, "1 values that are no number", true},
    {"ATapeLongerThanMaxDelayTimeAllows",
     [](Bytes& c) {
       const float seconds = 5.0f;
       PutAt(c, FindSection(c, "PROG", 0) + 4 + 32 + 4 * kMaxDelayTime, &seconds, sizeof seconds);
       Rechecksum(c);
     },
     1, "\"Max Delay Time\" 5.00 s makes a tape of 5.00 s here", false},
    {"ATapeOfTerabytes",
     [](Bytes& c) {
       const int32_t frames = 0x7fffffff;
       PutAt(c, FindSection(c, "TAPE") + 4, &frames, sizeof frames);
       Rechecksum(c);
     },
     1, "its length makes no sense", false},
    {"AWritePositionOffTheTape",
     [](Bytes& c) {
       const double at = 1e12;
       PutAt(c, FindSection(c, "TAPE") + 24, &at, sizeof at);
       Rechecksum(c);
     },
     1, "looper state is damaged (the write position)", false},
    {"TapeAudioDamaged",
     [](Bytes& c) {
       c[c.size() - 100] ^= 0x55;
       Rechecksum(c);
     },
     1, "tape's audio is damaged", false},
    {"TapeAudioCutShort",
     [](Bytes& c) {
       c.resize(c.size() - 1000);
       const uint64_t payload = c.size() - statechunk::kHeaderBytes;
       PutAt(c, 16, &payload, sizeof payload);
       const uint64_t tape = c.size() - FindSection(c, "TAPE");
       PutAt(c, FindSection(c, "TAPE") - 8, &tape, sizeof tape);
       Rechecksum(c);
     },
     1, "its audio is cut short", false},
};

class BadChunks : public testing::TestWithParam<BadChunk> {};

TEST_P(BadChunks, AreNamedAndTheInstancePlaysOn) {
  const BadChunk& c = GetParam();
  PluginHarness saved;
  saved.Set(kBeats, 7.0f);
  RecordLoop(saved);
  Bytes chunk = GetChunk(saved.effect(), false);
  ASSERT_NE(FindSection(chunk, "TAPE"), 0u);
  c.spoil(chunk);

  PluginHarness restored;
  restored.Set(kBeats, 3.0f);
  testing::internal::CaptureStderr();
  const VstIntPtr answer = SetChunk(restored.effect(), chunk, false);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, c.answer);
  EXPECT_NE(said.find(c.message), std::string::npos) << said;
  if (c.message[0] != '\0') EXPECT_NE(said.find("Veltrane: "), std::string::npos);
  // Refused whole, nothing changed; otherwise the parameters came back.
  EXPECT_EQ(restored.Get(kBeats), c.answer == 0 ? 3.0f : 7.0f);
  const Channels out = restored.Silence(22050);
  EXPECT_TRUE(AllFinite(out));
  EXPECT_EQ(Energy(out) > 1.0, c.tapeRestored) << Energy(out);
}

INSTANTIATE_TEST_SUITE_P(Table, BadChunks, testing::ValuesIn(kBadChunks),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The limit on the tape a project keeps ----

struct LimitCase {
  const char* name;
  int minutes;  // the preference; -1 leaves it unset
  bool tapeSaved;
  const char* message;
};

class TapeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(TapeLimit, DecidesWhetherTheTapeIsSavedAndSaysSoOnce) {
  const LimitCase& c = GetParam();
  PluginHarness h;
  if (c.minutes >= 0) SetPrefInt(kPrefKeepTapeMinutes, c.minutes);
  // A minute and a second of tape, all of it written.
  h.Set(kMaxDelayTime, 61.0f);
  h.AwaitTape();
  RecordLoop(h);
  h.Silence(61 * 44100);
  testing::internal::CaptureStderr();
  const Bytes first = GetChunk(h.effect(), false);
  const Bytes second = GetChunk(h.effect(), false);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(FindSection(first, "TAPE") != 0, c.tapeSaved);
  EXPECT_EQ(FindSection(second, "TAPE") != 0, c.tapeSaved);
  if (c.message[0] == '\0') {
    EXPECT_EQ(said, "");
  } else {
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    EXPECT_EQ(said.find(c.message), said.rfind(c.message)) << "said more than once: " << said;
    // And in the editor's banner.
    EXPECT_NE(h.effect().LatestNotice().text.find(c.message + 4), std::string::npos)
        << h.effect().LatestNotice().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Preference, TapeLimit,
    testing::Values(LimitCase{"Default", -1, true, ""}, LimitCase{"Never", 0, false, ""},
                    LimitCase{"OneMinute", 1, false,
                              "the tape is not saved in the project: 1.0 minutes of it are "
                              "written (22 MB before compression), more than the 1 the "
                              "preferences allow"},
                    LimitCase{"TwoMinutes", 2, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Another sample rate ----

// A loop saved at 44.1 kHz and reopened at 48 kHz sounds the same: a 1 kHz
// tone is still 1 kHz, at the same level, and not 1088 Hz.
TEST(SampleRate, ATapeFromAnotherRateIsResampled) {
  PluginHarness saved(false, 44100.0f);
  saved.Set(kDelayTime, 0.5f);
  saved.Set(kMasterFeedback, 100.0f);
  saved.Set(kEffectLevel, 1.0f);
  saved.Set(kDryLevel, 0.0f);
  saved.Settle();
  saved.Run({Sine(44100, 1000.0, 44100.0, 0.25f), Sine(44100, 1000.0, 44100.0, 0.25f)});
  const Bytes chunk = GetChunk(saved.effect(), false);
  const Channels before = saved.Silence(44100);
  const double level = Amplitude(before[0], 0, 4410, 1000.0, 44100.0);
  ASSERT_GT(level, 0.1);

  for (bool switchedOff : {false, true}) {
    PluginHarness restored(false, 48000.0f);
    AEffect* e = restored.effect().getAeffect();
    if (switchedOff) {
      // Restored at the old rate while switched off; the host then moves on.
      e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
      e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
      e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
      e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
      ASSERT_EQ(SetChunk(restored.effect(), chunk, false), 1);
      e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
      e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    } else {
      ASSERT_EQ(SetChunk(restored.effect(), chunk, false), 1);
    }
    EXPECT_EQ(restored.effect().Engine().TapeFrames(), 480000);
    const Channels after = restored.Silence(48000);
    EXPECT_NEAR(Amplitude(after[0], 0, 4800, 1000.0, 48000.0), level, 0.01 * level)
        << "switched off: " << switchedOff;
    EXPECT_LT(Amplitude(after[0], 0, 4800 * 3, 1088.4353741, 48000.0), 0.1 * level);
  }
}

}  // namespace

namespace {

// Saves and restores while the audio thread plays and the tape changes
// length under them: each save is whole and readable, and the tape a save
// is copying is not freed under it (the thread sanitizer watches).
TEST(ProjectStateThreaded, SavesAndRestoresWhileTapesChange) {
  PluginHarness h;
  RecordLoop(h);
  AEffect* e = h.effect().getAeffect();
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    Channels in(2, std::vector<float>(256, 0.1f)), out(2, std::vector<float>(256));
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    while (!stop.load()) e->processReplacing(e, ins, outs, 256);
  });
  const float lengths[] = {10.0f, 3.0f, 10.0f, 7.0f};
  Bytes last;
  for (int round = 0; round < 8; ++round) {
    h.Set(kMaxDelayTime, lengths[round % 4]);
    const Bytes chunk = GetChunk(h.effect(), false);
    statechunk::Contents contents;
    std::string error;
    EXPECT_TRUE(statechunk::Parse(chunk.data(), chunk.size(), contents, error)) << error;
    if (contents.hasTape) last = chunk;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(SetChunk(h.effect(), last, false), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (h.effect().Engine().RestorePending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(h.effect().Engine().RestorePending());
  stop = true;
  audio.join();
}

}  // namespace

namespace {

// Writes the seeds of the chunk fuzzer and the chunk kept to prove that
// later versions read what this one saved. Run by hand, from the source
// folder:  build/tests/shell_tests --gtest_also_run_disabled_tests
//            --gtest_filter='*WriteStateFiles'
TEST(ProjectState, DISABLED_WriteStateFiles) {
  PluginHarness h;
  h.Set(kMaxDelayTime, 1.0f);
  h.AwaitTape();
  h.Set(kBeats, 3.0f);
  char name[] = "Saved Loop";
  h.effect().setProgramName(name);
  h.Set(kDelayTime, 0.25f);
  h.Set(kMasterFeedback, 100.0f);
  h.Set(kEffectLevel, 1.0f);
  h.Settle();
  h.Run({Sine(4410, 440.0, 44100.0, 0.25f), Sine(4410, 660.0, 44100.0, 0.25f)});
  h.Silence(2205);
  const Bytes bank = GetChunk(h.effect(), false);
  const Bytes program = GetChunk(h.effect(), true);
  auto write = [](const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("tests/resources/state/bank-format1.chunk", bank);
  write("tests/fuzz/chunk-corpus/bank-with-tape.chunk", bank);
  write("tests/fuzz/chunk-corpus/program.chunk", program);
  h.Set(kReverse, 1.0f);
  h.Set(kFreezeLoop, 1.0f);
  h.Silence(2205);
  write("tests/fuzz/chunk-corpus/bank-frozen-reversed.chunk", GetChunk(h.effect(), false));
  PluginHarness empty;
  write("tests/fuzz/chunk-corpus/bank-without-tape.chunk", GetChunk(empty.effect(), false));
  PluginHarness other(false, 22050.0f);
  other.Set(kMaxDelayTime, 1.0f);
  other.AwaitTape();
  other.Set(kMasterFeedback, 100.0f);
  other.Run({Noise(2205, 3, 0.2f), Noise(2205, 4, 0.2f)});
  write("tests/fuzz/chunk-corpus/bank-at-22050.chunk", GetChunk(other.effect(), false));
}

// A chunk saved by the first version of the format, kept in the repository:
// every later version must read it (programs and tape).
TEST(ProjectState, AChunkOfTheFirstFormatLoads) {
  std::ifstream file(VELTRANE_TEST_RESOURCES "/state/bank-format1.chunk", std::ios::binary);
  ASSERT_TRUE(file) << "tests/resources/state/bank-format1.chunk";
  Bytes chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  PluginHarness h;
  ASSERT_EQ(SetChunk(h.effect(), chunk, false), 1);
  char name[32] = {};
  h.effect().getProgramName(name);
  EXPECT_STREQ(name, "Saved Loop");
  EXPECT_EQ(h.Get(kMaxDelayTime), 1.0f);
  EXPECT_EQ(h.Get(kBeats), 3.0f);
  EXPECT_EQ(h.Get(kDelayTime), 0.25f);
  // The two tones come round with the loop: recorded a tenth of a second
  // long, from 0.15 s before the save, they play again from 0.1 s after it.
  const Channels out = h.Silence(11025);
  EXPECT_GT(Amplitude(out[0], 4410, 4410, 440.0, 44100.0), 0.1);
  EXPECT_GT(Amplitude(out[1], 4410, 4410, 660.0, 44100.0), 0.1);
  EXPECT_LT(Amplitude(out[0], 0, 4410, 440.0, 44100.0), 0.01);
}

}  // namespace

namespace {

// A host that saves right after restoring, before the audio thread has run
// a block (a project opened and saved again with the engine stopped), saves
// the restored tape, not the one it replaces.
TEST(BankChunk, ASaveRightAfterARestoreKeepsTheRestoredTape) {
  PluginHarness saved;
  RecordLoop(saved);
  const Bytes chunk = GetChunk(saved.effect(), false);
  PluginHarness other;
  other.Set(kMasterFeedback, 100.0f);
  other.Run({Noise(22050, 11, 0.2f), Noise(22050, 12, 0.2f)});  // a loop of its own
  ASSERT_EQ(SetChunk(other.effect(), chunk, false), 1);
  ASSERT_TRUE(other.effect().Engine().RestorePending());
  const Bytes again = GetChunk(other.effect(), false);
  const size_t tape = FindSection(chunk, "TAPE");
  ASSERT_NE(tape, 0u);
  ASSERT_EQ(again.size(), chunk.size());
  EXPECT_TRUE(std::equal(chunk.begin() + tape, chunk.end(), again.begin() + tape));
  // And the audio thread takes it at its next block all the same.
  const Channels expected = saved.Silence(22050);
  EXPECT_EQ(MaxDifference(expected, other.Silence(22050)), 0.0);
}

}  // namespace
