// Every value of each indexed parameter whose choice changes what is heard,
// one table per parameter, each row checked by what a listener notices: when
// an echo comes, on which side, through which filter, whether a loop
// survives its envelope closing. (The punch grids and "Freeze Mode" have
// tables of their own; the clock messages and the OSC port change nothing
// the engine plays.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

constexpr double kSr = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// The table's rows name every value of the parameter, in order, as the host
// shows them.
void ExpectRowsForEveryValue(int id, const std::vector<const char*>& names) {
  const ValueStringList* values = ValueStringsFor(id);
  ASSERT_NE(values, nullptr) << astParamInfos[id].name;
  ASSERT_EQ(values->count, static_cast<int>(names.size())) << astParamInfos[id].name;
  for (int v = 0; v < values->count; ++v) EXPECT_STREQ(names[v], values->strings[v]);
}

// Where the samples of s in [from, to) sit on average, weighted by their
// value: linear interpolation spreads a click over two frames but keeps this
// at the click's fractional position. Also their sum.
struct Centre {
  double at, sum;
};
Centre SampleCentre(const std::vector<float>& s, long from, long to) {
  double weighted = 0.0, sum = 0.0;
  for (long i = std::max(0L, from); i < std::min<long>(to, s.size()); ++i) {
    weighted += i * double{s[i]};
    sum += s[i];
  }
  return {sum != 0.0 ? weighted / sum : -1.0, sum};
}

double Energy(const std::vector<float>& s, long from, long to) {
  double e = 0.0;
  for (long i = std::max(0L, from); i < std::min<long>(to, s.size()); ++i) e += double{s[i]} * s[i];
  return e;
}

// One clean echo heard wet only: no dry signal, no saturation, one repeat.
void OneCleanEcho(EngineHarness& engine) {
  engine.Set(kDryLevel, 0.0f);
  engine.Set(kSaturationOnOff, 0.0f);
  engine.Set(kMasterFeedback, 0.0f);
}

// A click on the left at frame `at`; the left output's single repeat is
// expected `after` frames later, at the "Effect Level" 0.8, and nothing else.
void ExpectOneEchoAfter(const std::vector<float>& out, long at, double after) {
  const double expected = at + after;
  const long from = static_cast<long>(expected) - 50, to = static_cast<long>(expected) + 52;
  const Centre echo = SampleCentre(out, from, to);
  EXPECT_NEAR(echo.at, expected, 0.05) << "the echo came " << echo.at - at << " frames after";
  EXPECT_NEAR(echo.sum, 0.8, 1e-3);
  EXPECT_LT(Energy(out, 0, from) + Energy(out, to, out.size()), 1e-9) << "heard elsewhere too";
}

// ---- "Tape Read Mode": a click played on the left comes back on the left
// only in stereo; mono reads both tracks as one, so it comes back on both
// sides at half the level.

struct ReadModeCase {
  const char* name;
  float left, right;  // the echo's sum on each side
};
const std::vector<ReadModeCase> kReadModes = {{"Stereo", 0.8f, 0.0f}, {"Mono", 0.4f, 0.4f}};

TEST(Choices, TapeReadModePutsTheEchoOnItsSides) {
  std::vector<const char*> names;
  for (const ReadModeCase& c : kReadModes) names.push_back(c.name);
  ExpectRowsForEveryValue(kTapeReadMode, names);
  for (size_t v = 0; v < kReadModes.size(); ++v) {
    const ReadModeCase& c = kReadModes[v];
    SCOPED_TRACE(c.name);
    EngineHarness engine;
    OneCleanEcho(engine);
    engine.Set(kDelayTime, 0.1f);
    engine.Set(kTapeReadMode, static_cast<float>(v));
    engine.Settle();
    const long at = 500, frames = 6000;
    const Channels out = engine.Run({Impulse(frames, at), std::vector<float>(frames, 0.0f)});
    const float expected[2] = {c.left, c.right};
    for (int ch = 0; ch < 2; ++ch) {
      const Centre echo = SampleCentre(out[ch], at + 4400, at + 4420);
      EXPECT_NEAR(echo.sum, expected[ch], 1e-3) << "channel " << ch;
      if (expected[ch] != 0.0f) {
        EXPECT_NEAR(echo.at, at + 4410, 0.05) << "channel " << ch;
      }
    }
  }
}

// ---- "Filter Type": the state-variable filter's low, band and high outputs,
// or the signal untouched ("Thru" at both ends). A low tone and a high tone
// are heard at the filter's gain for each, from its transfer function: with
// d = 1 - 1/z and den = d^2 + f^2/z + f q d/z, low f^2/z / den, band
// f d / den, high d^2 / den.

enum class Output { Thru, Low, Band, High };
struct FilterCase {
  const char* name;
  Output output;
};
const std::vector<FilterCase> kFilterTypes = {{"Thru", Output::Thru},
                                              {"Low", Output::Low},
                                              {"Band", Output::Band},
                                              {"High", Output::High},
                                              {"Thru", Output::Thru}};

double FilterGain(Output output, double f, double q, double hz) {
  const std::complex<double> zInv = std::polar(1.0, -2.0 * kPi * hz / kSr);
  const std::complex<double> d = 1.0 - zInv;
  const std::complex<double> den = d * d + f * f * zInv + f * q * d * zInv;
  switch (output) {
    case Output::Low:
      return std::abs(f * f * zInv / den);
    case Output::Band:
      return std::abs(f * d / den);
    case Output::High:
      return std::abs(d * d / den);
    default:
      return 1.0;
  }
}

TEST(Choices, FilterTypeChoosesWhatTheRepeatsKeep) {
  for (int v = 0; v < static_cast<int>(kFilterTypes.size()); ++v) {
    EXPECT_STREQ(FilterTypeText(static_cast<float>(v)), kFilterTypes[v].name);
  }
  EXPECT_EQ(FilterTypeText(static_cast<float>(kFilterTypes.size())), nullptr);  // no more
  constexpr double kCutoff = 1000.0, kQ = 0.1;
  const double f = 2.0 * std::sin(kPi * kCutoff / kSr);
  const double q = std::min({2.0 / f - f / 2.0, 2.0, 2.0 * (1.0 - std::pow(kQ, 0.25))});
  for (int v = 0; v < static_cast<int>(kFilterTypes.size()); ++v) {
    const FilterCase& c = kFilterTypes[v];
    for (double hz : {100.0, 8000.0}) {
      SCOPED_TRACE(testing::Message()
                   << "Filter Type " << v << " (" << c.name << "), " << hz << " Hz");
      EngineHarness engine;
      OneCleanEcho(engine);
      engine.Set(kDelayTime, 0.05f);
      engine.Set(kFilterType, static_cast<float>(v));
      engine.Set(kFilterCutoff, static_cast<float>(kCutoff));
      engine.Set(kFilterQ, static_cast<float>(kQ));
      engine.Settle();
      const auto tone = Sine(35280, hz, kSr, 0.25f);
      const Channels out = engine.Run({tone, tone});
      const double gain = Amplitude(out[0], 24255, 8820, hz, kSr) / (0.8 * 0.25);
      const double expected = FilterGain(c.output, f, q, hz);
      EXPECT_NEAR(gain, expected, 0.005 * expected + 1e-4);
    }
  }
}

// ---- "Beat Divisor": with "Host Sync" the delay is "Beats" notes of the
// divisor's value at the host's tempo; one beat at 120 BPM is 2 s of a whole
// note, halved with every step down the list.

TEST(Choices, BeatDivisorSetsTheSyncedEchoTime) {
  const std::vector<const char*> names = {"1/1", "1/2", "1/4", "1/8", "1/16", "1/32"};
  ExpectRowsForEveryValue(kBeatDivisor, names);
  for (int v = 0; v < static_cast<int>(names.size()); ++v) {
    SCOPED_TRACE(names[v]);
    const double seconds = 2.0 / (1 << v);  // a whole note at 120 BPM is 2 s
    EngineHarness engine;
    OneCleanEcho(engine);
    engine.StartTransport(120.0);
    engine.Set(kHostSync, 1.0f);
    engine.Set(kBeats, 1.0f);
    engine.Set(kBeatDivisor, static_cast<float>(v));
    engine.Settle();
    const long at = 300;
    const double after = seconds * kSr;
    const Channels out = engine.Run({Impulse(static_cast<long>(at + after + 1000), at)});
    ExpectOneEchoAfter(out[0], at, after);
  }
}

// ---- Sync groups. The group table is shared by every engine in the
// process: each test puts it back as it found it.

class SyncGroupTable : public ::testing::Test {
 protected:
  SyncGroupTable() {
    for (int g = 0; g < kNumSyncGroups; ++g) {
      m_saved[g] = {TapeEngine::ms_syncGroupData[g].tempo.load(),
                    TapeEngine::ms_syncGroupData[g].delay.load()};
    }
  }
  ~SyncGroupTable() override {
    for (int g = 0; g < kNumSyncGroups; ++g) {
      TapeEngine::ms_syncGroupData[g].tempo.store(m_saved[g].first);
      TapeEngine::ms_syncGroupData[g].delay.store(m_saved[g].second);
    }
  }

 private:
  std::pair<double, float> m_saved[kNumSyncGroups];
};

// "Sync Group Mode": a player whose own settings make 1 s (two quarter
// notes at its host's 120 BPM) in a group whose master publishes 100 BPM and
// 1.8 s. "None" and "Master" play their own 1 s ("Master" then publishes it,
// so a "Time" follower plays 1 s too); "Tempo" plays two quarter notes at
// the master's 100 BPM, 1.2 s; "Time" plays the master's 1.8 s.
struct GroupModeCase {
  const char* name;
  double seconds;
};
const std::vector<GroupModeCase> kGroupModes = {
    {"None", 1.0}, {"Master", 1.0}, {"Tempo", 1.2}, {"Time", 1.8}};

using SyncGroupChoices = SyncGroupTable;

TEST_F(SyncGroupChoices, SyncGroupModeChoosesWhoseDelayIsHeard) {
  std::vector<const char*> names;
  for (const GroupModeCase& c : kGroupModes) names.push_back(c.name);
  ExpectRowsForEveryValue(kSyncGroupMode, names);
  constexpr float kGroup = 12.0f;  // "13"
  for (int v = 0; v < static_cast<int>(kGroupModes.size()); ++v) {
    const GroupModeCase& c = kGroupModes[v];
    SCOPED_TRACE(c.name);
    EngineHarness master;
    master.StartTransport(100.0);
    master.Set(kSyncGroupMode, 1.0f);
    master.Set(kSyncGroupNumber, kGroup);
    master.Set(kHostSync, 1.0f);
    master.Set(kBeats, 3.0f);  // 3 quarter notes at 100 BPM: 1.8 s
    master.Silence(64, 64);

    EngineHarness player;
    OneCleanEcho(player);
    player.StartTransport(120.0);
    player.Set(kDelayTime, 0.3f);
    player.Set(kHostSync, 1.0f);
    player.Set(kBeats, 2.0f);
    player.Set(kSyncGroupMode, static_cast<float>(v));
    player.Set(kSyncGroupNumber, kGroup);
    player.Settle();
    const long at = 300;
    const double after = c.seconds * kSr;
    const Channels out = player.Run({Impulse(static_cast<long>(at + after + 1000), at)});
    ExpectOneEchoAfter(out[0], at, after);

    // Whether the player published: a "Time" follower in the group plays
    // the player's delay only when the player is the master.
    EngineHarness follower;
    follower.Set(kSyncGroupMode, 3.0f);
    follower.Set(kSyncGroupNumber, kGroup);
    follower.Silence(64, 64);
    EXPECT_FLOAT_EQ(follower.core().Data().DelayTime, v == 1 ? 1.0f : 1.8f);
  }
}

// "Sync Group Number": a master in each of the 16 groups reaches the "Time"
// followers of its own group and of no other.
TEST_F(SyncGroupChoices, SyncGroupNumberKeepsTheGroupsApart) {
  constexpr int kGroups = kNumSyncGroups;
  ASSERT_EQ(ValueStringsFor(kSyncGroupNumber)->count, kGroups);
  std::vector<std::unique_ptr<EngineHarness>> followers;
  for (int g = 0; g < kGroups; ++g) {
    followers.push_back(std::make_unique<EngineHarness>());
    followers.back()->Set(kSyncGroupMode, 3.0f);  // "Time"
    followers.back()->Set(kSyncGroupNumber, static_cast<float>(g));
  }
  for (int g = 0; g < kGroups; ++g) {
    SCOPED_TRACE(testing::Message() << "group " << ValueStringsFor(kSyncGroupNumber)->strings[g]);
    for (int other = 0; other < kGroups; ++other) {
      TapeEngine::ms_syncGroupData[other].tempo.store(0.0);
      TapeEngine::ms_syncGroupData[other].delay.store(0.25f);
    }
    const float seconds = 0.5f + 0.01f * g;
    EngineHarness master;
    master.Set(kSyncGroupMode, 1.0f);
    master.Set(kSyncGroupNumber, static_cast<float>(g));
    master.Set(kDelayTime, seconds);
    master.Silence(64, 64);
    for (int listener = 0; listener < kGroups; ++listener) {
      followers[listener]->Silence(64, 64);
      EXPECT_FLOAT_EQ(followers[listener]->core().Data().DelayTime, listener == g ? seconds : 0.25f)
          << "follower in group " << ValueStringsFor(kSyncGroupNumber)->strings[listener];
    }
  }
}

// ---- Latency compensation of the FX loops (the FX-loop build). The host
// plays each send through an outboard effect that returns it one block
// later, as a host does with an external device of one block's latency.
// "Auto" takes that to be the host's block size and shortens the delay by
// it, so the echo comes after "Delay Time"; "Off" hears it a block late;
// "Manual" takes the latency given, here 100 frames.

constexpr int kBlock = 256;
constexpr long kLoopDelay = 4410;  // "Delay Time" 0.1 s

struct LatencyCase {
  const char* name;
  double late;  // frames the echo comes after "Delay Time"
};
const std::vector<LatencyCase> kLatencies = {
    {"Auto", 0.0}, {"Off", kBlock}, {"Manual", kBlock - 100.0}};

struct LoopCase {
  const char* name;
  int enable, compensation, manual;
};
const LoopCase kLoops[] = {
    {"Pre-Sat", kPreSatFxLoopEnable, kPreSatLatencyCompensation, kPreSatManualLatency},
    {"Pre-Write", kPreWriteFxLoopEnable, kPreWriteLatencyCompensation, kPreWriteManualLatency},
};

// Processes in host blocks, each send returned on its return channels one
// block later.
Channels RunThroughOutboard(EngineHarness& engine, const std::vector<float>& left) {
  const long frames = static_cast<long>(left.size());
  Channels out(6, std::vector<float>(frames, 0.0f));
  std::vector<float> silent(kBlock, 0.0f);
  Channels sent(6, std::vector<float>(kBlock, 0.0f));
  for (long done = 0; done < frames; done += kBlock) {
    const float* in[6] = {left.data() + done, silent.data(),  sent[2].data(),
                          sent[3].data(),     sent[4].data(), sent[5].data()};
    Channels block(6, std::vector<float>(kBlock, 0.0f));
    float* o[6];
    for (int c = 0; c < 6; ++c) o[c] = block[c].data();
    engine.Process(in, o, kBlock);
    for (int c = 0; c < 6; ++c) std::copy(block[c].begin(), block[c].end(), out[c].begin() + done);
    sent = block;
  }
  return out;
}

TEST(Choices, LatencyCompensationKeepsTheEchoOnTime) {
  std::vector<const char*> names;
  for (const LatencyCase& c : kLatencies) names.push_back(c.name);
  ExpectRowsForEveryValue(kPreSatLatencyCompensation, names);
  ExpectRowsForEveryValue(kPreWriteLatencyCompensation, names);
  for (const LoopCase& loop : kLoops) {
    for (int v = 0; v < static_cast<int>(kLatencies.size()); ++v) {
      const LatencyCase& c = kLatencies[v];
      SCOPED_TRACE(testing::Message() << loop.name << " loop, " << c.name);
      EngineHarness engine(true, 44100.0f, kBlock);
      OneCleanEcho(engine);
      engine.Set(kDelayTime, 0.1f);
      engine.Set(loop.enable, 1.0f);
      engine.Set(loop.compensation, static_cast<float>(v));
      engine.Set(loop.manual, 100.0f);
      engine.Settle();
      const long at = 10 * kBlock + 30;
      const long frames = (at + kLoopDelay + 3 * kBlock) / kBlock * kBlock;
      const Channels out = RunThroughOutboard(engine, Impulse(frames, at));
      ExpectOneEchoAfter(out[0], at, kLoopDelay + c.late);
    }
  }
}

// ---- "Record Offset Type": with "Record Offset Enable" the input is
// recorded behind the write head by the host's block ("Auto", 256 frames
// here), not at all behind it ("Off") or by "Record Offset Frames"
// ("Manual", 100), and so is heard that much before "Delay Time".
TEST(Choices, RecordOffsetTypeBringsTheEchoForward) {
  const std::vector<LatencyCase> early = {{"Auto", kBlock}, {"Off", 0.0}, {"Manual", 100.0}};
  std::vector<const char*> names;
  for (const LatencyCase& c : early) names.push_back(c.name);
  ExpectRowsForEveryValue(kRecordOffsetType, names);
  for (int v = 0; v < static_cast<int>(early.size()); ++v) {
    SCOPED_TRACE(early[v].name);
    EngineHarness engine(false, 44100.0f, kBlock);
    OneCleanEcho(engine);
    engine.Set(kDelayTime, 0.1f);
    engine.Set(kRecordOffsetEnable, 1.0f);
    engine.Set(kRecordOffsetType, static_cast<float>(v));
    engine.Set(kRecordOffsetFrames, 100.0f);
    engine.Settle();
    const long at = 1000;
    const Channels out = engine.Run({Impulse(at + kLoopDelay + 1000, at)}, kBlock);
    ExpectOneEchoAfter(out[0], at, kLoopDelay - early[v].late);
  }
}

// ---- "Punch Out Type": one take at 120 BPM, pressed at position 0.3 and
// released 1.1 s later (position 2.5), with "Delay Time" 0.7 s and "Punch
// Out Quantize" "1/4" (a quarter note, half a second). "None" ends it at the
// release; "Length" ends it by itself after one "Delay Time" (in whole
// frames); "LengthQ" at the next whole half second, 1.5 s; "PositionQ" on
// the next quarter note, position 3.0, which is 1.35 s into the take.
TEST(Choices, PunchOutTypeDecidesTheTakesLength) {
  struct Case {
    const char* name;
    double seconds;
  };
  const std::vector<Case> cases = {
      // (0.7 s is a hair short of 30870 frames as a float: 30869 whole frames.)
      {"None", 1.1},
      {"Length", std::trunc(double{0.7f} * 44100.0) / 44100.0},
      {"LengthQ", 1.5},
      {"PositionQ", 1.35}};
  std::vector<const char*> names;
  for (const Case& c : cases) names.push_back(c.name);
  ExpectRowsForEveryValue(kPunchOutType, names);
  for (int v = 0; v < static_cast<int>(cases.size()); ++v) {
    SCOPED_TRACE(cases[v].name);
    EngineHarness engine;
    engine.StartTransport(120.0, 0.3);
    engine.Set(kDelayTime, 0.7f);
    engine.Set(kPunchOutType, static_cast<float>(v));
    engine.Set(kPunchOutQuantize, 4.0f);  // "1/4"
    engine.Set(kTapRecord, 1.0f);
    engine.Silence(48510, 490);  // 1.1 s
    engine.Set(kTapRecord, 0.0f);
    engine.Silence(44100, 490);
    EXPECT_EQ(engine.core().Data().PendingPunch, 0);
    EXPECT_NEAR(engine.Get(kDelayTime), cases[v].seconds, 1e-6);
  }
}

// ---- "Auto Clear After Fade": a loop goes on while "Env Gate" closes the
// envelope. "No Clear" keeps it: opening the gate again brings it back.
// "AutoClear" wipes the tape once the envelope has closed: opening the gate
// brings back nothing. "AutoClr2" wipes it too and opens the envelope again
// by itself, so new input is heard at once.
TEST(Choices, AutoClearAfterFadeDecidesWhetherTheLoopSurvives) {
  struct Case {
    const char* name;
    bool clears, reopens;
  };
  const std::vector<Case> cases = {
      {"No Clear", false, false}, {"AutoClear", true, false}, {"AutoClr2", true, true}};
  std::vector<const char*> names;
  for (const Case& c : cases) names.push_back(c.name);
  ExpectRowsForEveryValue(kAutoClearAfterFade, names);
  for (int v = 0; v < static_cast<int>(cases.size()); ++v) {
    const Case& c = cases[v];
    SCOPED_TRACE(c.name);
    EngineHarness engine;
    engine.Set(kSaturationOnOff, 0.0f);
    engine.Set(kDryLevel, 0.0f);
    engine.Set(kDelayTime, 0.1f);
    engine.Set(kMasterFeedback, 100.0f);  // the loop goes on
    engine.Settle();
    engine.Run({Noise(4410, 70, 0.5f), Noise(4410, 71, 0.5f)}, 441);
    engine.Set(kAutoClearAfterFade, static_cast<float>(v));
    engine.Set(kEnvRelease, 0.05f);
    engine.Set(kEnvAttack, 0.0f);
    engine.Set(kEnvGate, 0.0f);
    engine.Silence(4410, 64);  // the envelope closes after 2205 frames
    EXPECT_EQ(engine.Get(kClearLoop) != 0.0f || engine.core().ClearRemaining() > 0, c.clears);
    // A wipe of the 10 s tape takes 441000 / 32 frames.
    engine.Silence(441000 / 32 + 4410, 441);
    EXPECT_EQ(engine.Get(kClearLoop), 0.0f);
    EXPECT_EQ(engine.Get(kEnvGate), c.reopens ? 1.0f : 0.0f);
    const Channels closed = engine.Silence(8820, 441);
    if (!c.reopens) {
      EXPECT_EQ(Energy(closed[0], 0, 8820), 0.0) << "heard through a closed envelope";
      engine.Set(kEnvGate, 1.0f);
    }
    const Channels open = engine.Silence(8820, 441);
    const double loop = Energy(open[0], 441, 8820);
    if (c.clears) {
      EXPECT_EQ(loop, 0.0) << "the loop survived its clear";
    } else {
      EXPECT_GT(loop, 100.0) << "the loop was lost";  // noise at about 0.4 over 8379 frames
    }
    // Whatever became of the loop, the plug-in plays on: a click is heard
    // one delay later.
    const Channels click = engine.Run({Impulse(6000, 100)}, 441);
    if (c.clears) ExpectOneEchoAfter(click[0], 100, 4410.0);
  }
}

}  // namespace
