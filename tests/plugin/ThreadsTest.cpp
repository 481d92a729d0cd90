// The threads the plug-in adds to its host's process, with many instances
// loaded from the shared object as a host loads them: one timer thread and
// one tape thread for all of them, the OSC server's two threads for each instance that serves,
// a clock thread for each that could open the MIDI sequencer, and nothing
// once they are closed.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/OscTestPort.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/TakenPort.h"
#include "tools/vsthost/PluginHost.h"

namespace {

constexpr int kInstances = 64;
constexpr int kServing = 4;  // instances given a free OSC port of their own
constexpr int kOscPortOffset = 73;

// Whether this process can open the ALSA sequencer (machines without
// /dev/snd/seq, such as containers, cannot): an instance's MIDI output then
// has something to send from.
bool SequencerOpens() {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(seq);
  return true;
}

int Named(const char* name, int expected) {
  // A thread names itself as it starts, a moment after it is listed.
  return process_threads::Settle([name] { return process_threads::Named(name); }, expected);
}

TEST(PluginThreadsThreaded, OnlyThreadsThatHaveWork) {
  process_threads::StartSanitizerHelpers();
  const int base = osctest::BasePort();
  ScopedConfigHome config;
  config.WritePreferenceFile("{\"OSC Base Port\": " + std::to_string(base) + "}");
  // Without a system bus there is no Avahi client, whose poll thread would
  // otherwise come with each advertised server.
  ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
  const int clocks = SequencerOpens() ? kInstances : 0;
  const int before = process_threads::Count();

  std::vector<std::unique_ptr<vsthost::PluginHost>> hosts;
  for (int i = 0; i < kInstances; ++i) {
    std::string error;
    hosts.push_back(
        vsthost::PluginHost::Load(std::string(VELTRANE_BUILD_VST_DIR) + "/Veltrane.so", &error));
    ASSERT_NE(hosts.back(), nullptr) << error;
  }
  constexpr int kShared = 2;  // the timer thread and the tape worker
  EXPECT_EQ(process_threads::SettleCount(before + kShared + clocks), before + kShared + clocks);

  // Offsets 1 to kServing serve; the next instance's port is taken.
  TakenPort taken(base + kServing + 1);
  ASSERT_TRUE(taken.bound());
  testing::internal::CaptureStdout();
  for (int i = 0; i <= kServing; ++i) hosts[i]->SetParameter(kOscPortOffset, (i + 1) / 100.0f);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "std::runtime_error in TaskMain(): unable to bind udp socket to port " +
                         std::to_string(base + kServing + 1) + ": Address already in use\n");
  const int expected = before + kShared + 2 * kServing + clocks;
  EXPECT_EQ(process_threads::SettleCount(expected), expected);
  EXPECT_EQ(Named("veltrane timers", 1), 1);
  EXPECT_EQ(Named("veltrane tape", 1), 1);
  EXPECT_EQ(Named("veltrane osc", kServing), kServing);
  EXPECT_EQ(Named("veltrane notify", kServing), kServing);
  EXPECT_EQ(Named("veltrane clock", clocks), clocks);

  // Servers switched off take their threads with them.
  hosts[0]->SetParameter(kOscPortOffset, 0.0f);
  EXPECT_EQ(process_threads::SettleCount(expected - 2), expected - 2);

  hosts.clear();
  EXPECT_EQ(process_threads::SettleCount(before), before);
}

}  // namespace
