// The LV2 plug-ins' tape as a host sees it: a recorded loop saved through
// lilv into a folder (the ports in its Turtle, the tape as a file beside it)
// plays again in a new instance; a tape file that is damaged or gone costs
// the tape and nothing else; the host hears once that its project changed
// when a recording ends; and new tapes are made on the host's worker thread
// where it offers one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/Lv2Ports.h"
#include "tests/lv2/Lv2TestHost.h"

namespace {

using lv2test::Events;
using lv2test::Instance;
using Audio = std::vector<std::vector<float>>;
namespace fs = std::filesystem;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
// The heads glide from where they start to their delays; a take starts on
// a settled delay.
constexpr size_t kSettle = static_cast<size_t>(4 * kRate);
// The take: Tap Record held this long (about 0.6 s, whole blocks) makes a
// loop of this length.
constexpr size_t kLoop = 56 * kBlock;

Audio Silence(int channels, size_t frames) {
  return Audio(channels, std::vector<float>(frames, 0.0f));
}

// Runs `in` through in blocks; `before(start)` may move ports or give the
// block's events.
Audio RunBlocks(Instance& plugin, const Audio& in,
                const std::function<const Events*(size_t start)>& before = nullptr) {
  Audio out;
  for (size_t start = 0; start < in[0].size(); start += kBlock) {
    const auto frames = static_cast<uint32_t>(std::min<size_t>(kBlock, in[0].size() - start));
    plugin.Run(in, start, frames, out, before ? before(start) : nullptr);
  }
  return out;
}

// A folder of its own for one test's saved state, removed after it.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "veltrane-lv2-state-XXXXXX").string();
    m_path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    EXPECT_FALSE(m_path.empty());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }
  std::string Tape() const { return m_path + "/" + lv2ports::kTapeFileName; }

 private:
  std::string m_path;
};

// How a take is closed: the host's Tap Record port, or the default MIDI
// script's note C3 (48), held for the take.
enum class Close { kPort, kMidi };

// The looper as a player sets it up (all feedback, only the effect, no
// saturation, so the loop keeps its level), settled, then a take of kLoop
// frames: a phrase of clicks and a short tone. After the release it loops
// on with silence in for `after` frames.
void RecordLoop(Instance& plugin, Close close, size_t after) {
  const int channels = plugin.Channels();
  plugin.Set("master_feedback", 100.0f);
  plugin.Set("effect_level", 1.0f);
  plugin.Set("dry_level", 0.0f);
  plugin.Set("saturation_on_off", 0.0f);
  RunBlocks(plugin, Silence(channels, kSettle));

  Audio in = Silence(channels, kLoop + after);
  in[0][2000] = 0.8f;
  in[1][9000] = -0.6f;
  for (size_t i = 12000; i < 15000; ++i) {
    in[0][i] = 0.3f * std::sin(2.0 * M_PI * 330.0 * static_cast<double>(i) / kRate);
    in[1][i] = 0.5f * in[0][i];
  }
  Events events(plugin.map());
  RunBlocks(plugin, in, [&](size_t start) -> const Events* {
    events.Clear();
    const bool press = start == 0, release = start == kLoop;
    if (close == Close::kPort) {
      if (press) plugin.Set("tap_record", 1.0f);
      if (release) plugin.Set("tap_record", 0.0f);
    } else if (press || release) {
      events.Midi(0, {static_cast<uint8_t>(press ? 0x90 : 0x80), 48, press ? uint8_t{100} : 0});
    }
    return &events;
  });
}

double Energy(const Audio& a) {
  double sum = 0.0;
  for (const auto& channel : a) {
    for (float x : channel) sum += static_cast<double>(x) * x;
  }
  return sum;
}

class Lv2State : public ::testing::TestWithParam<bool> {
 protected:
  bool fx() const { return GetParam(); }
  std::unique_ptr<Instance> Make() { return Instance::Make(lv2ports::PluginUri(fx()), kRate); }
};

// A loop recorded, saved mid-loop and restored into a new instance, which
// hears only silence: the new instance plays on from where the saved one
// was, as the saved one itself goes on. The loop is the length of the take
// although the host's "Delay Time" port still says 1 s (the tap set it in
// the effect, where the host cannot see it): the restored bank wins over the
// ports it disagrees with.
TEST_P(Lv2State, ARecordedLoopPlaysOnInANewInstance) {
  Folder folder;
  auto saved = Make();
  ASSERT_TRUE(saved);
  RecordLoop(*saved, Close::kPort, 2 * kLoop + 1234);
  ASSERT_TRUE(saved->SaveState(folder.path()));
  ASSERT_TRUE(fs::exists(folder.Tape())) << "the tape is a file of the saved state";
  EXPECT_TRUE(saved->Log().empty()) << saved->Log().front();

  const Audio quiet = Silence(saved->Channels(), 3 * kLoop);
  const Audio expected = RunBlocks(*saved, quiet);
  auto restored = Make();
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->RestoreState(folder.path()));
  EXPECT_FLOAT_EQ(restored->Get("master_feedback"), 100.0f) << "the ports come back";
  EXPECT_FLOAT_EQ(restored->Get("delay_time"), 1.0f) << "as the host had them";
  const Audio heard = RunBlocks(*restored, quiet);
  EXPECT_TRUE(restored->Log().empty()) << restored->Log().front();

  ASSERT_GT(Energy(expected), 10.0) << "the saved instance plays its loop";
  for (int c = 0; c < 2; ++c) {
    double worst = 0.0;
    for (size_t i = 0; i < heard[c].size(); ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(heard[c][i]) - expected[c][i]));
    }
    EXPECT_LT(worst, 1e-4) << "channel " << c << ": the restored loop carries on sample for sample";
  }
  EXPECT_EQ(restored->StateChanges(), 0) << "a restore is no change the host has not made";
}

// A loop made without a take: a burst into a delay of half a second with
// all feedback, as a player uses the plain delay as a looper (and as the
// Ardour test does). It is on the tape all the same, and the new instance
// plays it on.
TEST_P(Lv2State, ALoopOfFeedbackAlonePlaysOnInANewInstance) {
  Folder folder;
  auto saved = Make();
  ASSERT_TRUE(saved);
  const int channels = saved->Channels();
  saved->Set("delay_time", 0.5f);
  saved->Set("master_feedback", 100.0f);
  saved->Set("effect_level", 1.0f);
  saved->Set("dry_level", 0.0f);
  saved->Set("saturation_on_off", 0.0f);
  RunBlocks(*saved, Silence(channels, kSettle));
  Audio burst = Silence(channels, static_cast<size_t>(2 * kRate));
  for (size_t i = 4800; i < 19200; ++i) {
    burst[0][i] = 0.25f * std::sin(2.0 * M_PI * 110.0 * static_cast<double>(i) / kRate);
    burst[1][i] = burst[0][i];
  }
  RunBlocks(*saved, burst);
  ASSERT_TRUE(saved->SaveState(folder.path()));
  ASSERT_TRUE(fs::exists(folder.Tape())) << "the tape is a file of the saved state";

  const Audio quiet = Silence(channels, static_cast<size_t>(kRate));
  const Audio expected = RunBlocks(*saved, quiet);
  auto restored = Make();
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->RestoreState(folder.path()));
  const Audio heard = RunBlocks(*restored, quiet);
  ASSERT_GT(Energy(expected), 10.0) << "the saved instance plays its loop";
  double worst = 0.0;
  for (size_t i = 0; i < heard[0].size(); ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(heard[0][i]) - expected[0][i]));
  }
  EXPECT_LT(worst, 1e-4) << "the restored loop carries on sample for sample";
}

// Without anything recorded there is no tape file, and the ports alone are
// the state.
TEST_P(Lv2State, AnUnwrittenTapeSavesNoFile) {
  Folder folder;
  auto plugin = Make();
  ASSERT_TRUE(plugin);
  plugin->Set("dry_level", 0.0f);
  RunBlocks(*plugin, Silence(plugin->Channels(), 4 * kBlock));
  ASSERT_TRUE(plugin->SaveState(folder.path()));
  EXPECT_FALSE(fs::exists(folder.Tape()));

  auto restored = Make();
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->RestoreState(folder.path()));
  Audio click = Silence(restored->Channels(), 4 * kBlock);
  click[0][100] = 1.0f;
  EXPECT_FLOAT_EQ(RunBlocks(*restored, click)[0][100], 0.0f) << "Dry Level 0 restored";
  EXPECT_TRUE(restored->Log().empty());
}

// A tape file that cannot be used: a message in the host's log that names
// it, no tape, and the parameters restored from the host's ports (the effect
// takes them: the dry signal is gone at a click, as "Dry Level" 0 says).
struct BadTape {
  const char* name;
  std::function<void(const std::string& tape, const std::string& folder)> spoil;
  const char* says;  // part of the message
};

const BadTape kBadTapes[] = {
    {"Truncated",
     [](const std::string& tape, const std::string&) {
       fs::resize_file(tape, fs::file_size(tape) / 2);
     },
     "cannot be read"},
    {"Corrupted",
     [](const std::string& tape, const std::string&) {
       std::fstream file(tape, std::ios::in | std::ios::out | std::ios::binary);
       const auto size = static_cast<std::streamoff>(fs::file_size(tape));
       for (std::streamoff at = 40; at < size; at += size / 16) {
         file.seekp(at);
         file.put('\x5a');
       }
     },
     "cannot be read"},
    {"Absent", [](const std::string& tape, const std::string&) { fs::remove(tape); }, "missing"},
    {"AnotherFile",
     [](const std::string& tape, const std::string& folder) {
       fs::copy_file(folder + "/state.ttl", tape, fs::copy_options::overwrite_existing);
     },
     "cannot be read"},
    {"Empty", [](const std::string& tape, const std::string&) { fs::resize_file(tape, 0); },
     "cannot be read"},
};

class Lv2BadTape : public ::testing::TestWithParam<std::tuple<bool, BadTape>> {};

TEST_P(Lv2BadTape, CostsTheTapeAndNothingElse) {
  const auto& [fx, bad] = GetParam();
  Folder folder;
  {
    auto saved = Instance::Make(lv2ports::PluginUri(fx), kRate);
    ASSERT_TRUE(saved);
    RecordLoop(*saved, Close::kPort, kLoop);
    ASSERT_TRUE(saved->SaveState(folder.path()));
  }
  ASSERT_TRUE(fs::exists(folder.Tape()));
  bad.spoil(folder.Tape(), folder.path());

  auto restored = Instance::Make(lv2ports::PluginUri(fx), kRate);
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->RestoreState(folder.path()));
  ASSERT_EQ(restored->Log().size(), 1u);
  const std::string& message = restored->Log().front();
  EXPECT_NE(message.find(lv2ports::kTapeFileName), std::string::npos) << message;
  EXPECT_NE(message.find(fs::path(folder.path()).filename().string()), std::string::npos)
      << message;
  EXPECT_NE(message.find(bad.says), std::string::npos) << message;
  EXPECT_NE(message.find("parameters are restored"), std::string::npos) << message;

  Audio in = Silence(restored->Channels(), 3 * kLoop);
  in[0][kLoop] = 1.0f;
  const Audio out = RunBlocks(*restored, in);
  EXPECT_FLOAT_EQ(out[0][kLoop], 0.0f) << "Dry Level 0 restored";
  double before = 0.0;
  for (size_t i = 0; i < kLoop; ++i) before += std::fabs(out[0][i]) + std::fabs(out[1][i]);
  EXPECT_EQ(before, 0.0) << "no loop: the tape is not restored";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Lv2BadTape,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kBadTapes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "FxLoop" : "Standard") +
                                  std::get<1>(info.param).name;
                         });

// A host without a log: the message goes to standard error, naming the file.
TEST_P(Lv2State, WithoutTheHostsLogAMessageGoesToStandardError) {
  Folder folder;
  {
    auto saved = Make();
    ASSERT_TRUE(saved);
    RecordLoop(*saved, Close::kPort, kLoop);
    ASSERT_TRUE(saved->SaveState(folder.path()));
  }
  fs::remove(folder.Tape());
  auto restored = Instance::Make(lv2ports::PluginUri(fx()), kRate, 4096, false, false);
  ASSERT_TRUE(restored);
  ::testing::internal::CaptureStderr();
  const bool ok = restored->RestoreState(folder.path());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
  EXPECT_NE(said.find("Veltrane: the tape file " + folder.Tape()), std::string::npos) << said;
  EXPECT_NE(said.find("missing"), std::string::npos) << said;
}

// A take that ends tells the host once, through the notify port, that the
// state it would save changed; nothing before the release and nothing after.
TEST_P(Lv2State, TheEndOfATakeTellsTheHostOnce) {
  for (Close close : {Close::kPort, Close::kMidi}) {
    SCOPED_TRACE(close == Close::kPort ? "closed by the port" : "closed by MIDI");
    auto plugin = Make();
    ASSERT_TRUE(plugin);
    plugin->Set("master_feedback", 100.0f);
    RunBlocks(*plugin, Silence(plugin->Channels(), kSettle));
    EXPECT_EQ(plugin->StateChanges(), 0) << "nothing recorded yet";
    RecordLoop(*plugin, close, 3 * kLoop);
    EXPECT_EQ(plugin->StateChanges(), 1);
    RunBlocks(*plugin, Silence(plugin->Channels(), 2 * kLoop));
    EXPECT_EQ(plugin->StateChanges(), 1) << "the loop playing on changes nothing";
  }
}

// The plug-in restores while run() goes on (it says state:threadSafeRestore):
// the tape reaches the audio thread at a block's start, and the restored
// bank's values stand against ports the host left at their defaults. The
// restore is done without the ports, which this test host would write under
// the running thread.
class Lv2StateThreaded : public Lv2State {};

TEST_P(Lv2StateThreaded, ARestoreWhileRunningBringsTheLoop) {
  Folder folder;
  {
    auto saved = Make();
    ASSERT_TRUE(saved);
    RecordLoop(*saved, Close::kPort, kLoop);
    ASSERT_TRUE(saved->SaveState(folder.path()));
  }
  auto plugin = Make();
  ASSERT_TRUE(plugin);
  const Audio quiet = Silence(plugin->Channels(), kBlock);
  std::atomic<int> phase{0};  // 0 before the restore, 1 once it returned, 2 to stop
  std::atomic<long> blocksBefore{0};
  Audio after;
  std::thread audio([&] {
    Audio out;
    long blocksAfter = 0;
    while (phase.load() != 2) {
      const bool restored = phase.load() == 1;
      plugin->Run(quiet, 0, kBlock, restored ? after : out);
      if (!restored) {
        blocksBefore.fetch_add(1);
        out.clear();
      } else if (++blocksAfter == static_cast<long>(3 * kLoop / kBlock)) {
        phase.store(2);
      }
    }
  });
  while (blocksBefore.load() < 20) std::this_thread::yield();
  EXPECT_TRUE(plugin->RestoreState(folder.path(), false));
  phase.store(1);
  audio.join();
  EXPECT_TRUE(plugin->Log().empty()) << plugin->Log().front();
  // The last loop's worth: the whole loop, at the level it was recorded.
  Audio last(after.size());
  for (size_t c = 0; c < after.size(); ++c) last[c].assign(after[c].end() - kLoop, after[c].end());
  EXPECT_GT(Energy(last), 10.0) << "the restored loop plays";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Lv2StateThreaded, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

// A new "Max Delay Time" makes a new tape; once it is in use the loop on the
// old one is gone. With the host's worker the tape is made when the host
// calls work(): until then the old tape and its loop play on, however long
// the host waits. A host that does the work inside schedule_work (Ardour
// while it exports) has it made there and then. Without a worker the
// process's tape thread makes it.
TEST_P(Lv2State, ANewTapeIsMadeOnTheHostsWorkerWhereThereIsOne) {
  enum class Worker { kHeld, kAtOnce, kNone };
  const std::pair<Worker, const char*> kWorkers[] = {{Worker::kHeld, "the host's worker"},
                                                     {Worker::kAtOnce, "work done at once"},
                                                     {Worker::kNone, "no worker"}};
  for (const auto& [worker, name] : kWorkers) {
    SCOPED_TRACE(name);
    auto plugin =
        Instance::Make(lv2ports::PluginUri(fx()), kRate, 4096, worker != Worker::kNone);
    ASSERT_TRUE(plugin);
    RecordLoop(*plugin, Close::kPort, kLoop);
    plugin->DoWork();  // what the host owed before
    if (worker == Worker::kAtOnce) plugin->DoWorkAtOnce();
    plugin->Set("max_delay_time", 20.0f);
    auto loopPlays = [&] {
      return Energy(RunBlocks(*plugin, Silence(plugin->Channels(), kLoop))) > 1.0;
    };
    if (worker == Worker::kHeld) {
      for (int wait = 0; wait < 5; ++wait) {
        EXPECT_TRUE(loopPlays()) << "the old tape plays on while the host holds the work";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_GE(plugin->PendingWork(), 1) << "run() asked the host for work";
      plugin->DoWork();
      loopPlays();  // collected at the next block
      EXPECT_FALSE(loopPlays()) << "the new, empty tape plays";
    } else if (worker == Worker::kAtOnce) {
      loopPlays();  // asked for, made and collected within these blocks
      EXPECT_FALSE(loopPlays()) << "the new, empty tape plays";
      EXPECT_EQ(plugin->PendingWork(), 0);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool plays = true;
      while (plays && std::chrono::steady_clock::now() < deadline) plays = loopPlays();
      EXPECT_FALSE(plays) << "the tape thread made the new tape";
      EXPECT_EQ(plugin->PendingWork(), 0);
    }
  }
}

// A host that gives the notify port too little room for the notice hears
// nothing, and nothing is written beyond the room it gave: a sequence's
// header takes 8 bytes, the notice (an event holding an empty object) 24.
TEST_P(Lv2State, ANotifyPortWithoutRoomHearsNothing) {
  const std::pair<uint32_t, int> kRooms[] = {{0, 0}, {4, 0}, {8, 0}, {24, 0}, {31, 0}, {32, 1}};
  for (const auto& [room, heard] : kRooms) {
    SCOPED_TRACE(std::to_string(room) + " bytes of room");
    auto plugin = Make();
    ASSERT_TRUE(plugin);
    plugin->SetNotifyCapacity(room);
    RecordLoop(*plugin, Close::kPort, kLoop);
    EXPECT_EQ(plugin->StateChanges(), heard);
  }
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Lv2State, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

}  // namespace
