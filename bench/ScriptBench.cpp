// What the MIDI scripts cost the host's audio thread, through the plug-in as
// a host loads it: how long a MIDI handler that hoards memory holds up the
// processEvents call it runs in before it is stopped, the worst block
// (processEvents and processReplacing) while a timer loops for its whole
// budget, and what a handler that allocates a little per event costs.
// Run: build/bin/veltrane_script_bench
//
// Each case writes its own "midi.lua" into a fresh data folder (which
// replaces the default script) before the plug-in is loaded.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRig.h"
#include "engine/DataToGui.h"
#include "shell/OdrkAuBase.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 512;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec * 1e-6;
}

// A fresh data folder holding the one script; XDG_DATA_HOME points at it
// while the object lives.
class ScriptFolder {
 public:
  explicit ScriptFolder(const std::string& script) {
    char pattern[] = "/tmp/veltrane-bench-XXXXXX";
    m_dir = mkdtemp(pattern);
    const std::string folder = m_dir + "/Odrisk/Veltrane/Scripts";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/midi.lua") << script;
    setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
  }
  ~ScriptFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

 private:
  std::string m_dir;
};

const DataToGui* Flags(vsthost::PluginHost& host) {
  const DataToGui* data = nullptr;
  host.Dispatch(effVendorSpecific, kVendorGetProperty, kPropertyDataToGui, &data,
                static_cast<float>(sizeof data));
  return data;
}

// A note-on handler doubling a string until something stops it: the
// processEvents call that runs it, timed, for a few fresh plug-ins.
void HoardingHandler() {
  ScriptFolder scripts(
      "requestNoteOn(60, function() local s = 'x' while true do s = s .. s end end)\n");
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    bench::Rig rig(bench::PluginPath(false), kBlock);
    if (!rig.ok()) return;
    rig.Block();
    const auto start = Clock::now();
    rig.host().SendMidi({{0, {0x90, 60, 100}}});
    times.push_back(Milliseconds(Clock::now() - start));
    rig.Block();
  }
  std::sort(times.begin(), times.end());
  std::printf("| handler doubling a string (5 runs) | %.3f ms | %.3f ms |\n", times[2],
              times.back());
}

// A timer that loops until its budget stops it, while the host sends a note
// every block and processes blocks at about the real-time pace of 512
// frames: the worst block from the moment the timer is seen in its loop
// until a second and a half later.
void LoopingTimer() {
  ScriptFolder scripts(
      "local notes = 0\n"
      "requestAllNoteOn(function(c, n, v) notes = notes + 1 end)\n"
      "requestTimedCallback(0.05, function()\n"
      "  setGUIBoolValue(0, true)\n"
      "  while true do end\n"
      "end)\n");
  bench::Rig rig(bench::PluginPath(false), kBlock);
  if (!rig.ok()) return;
  const DataToGui* flags = Flags(rig.host());
  if (flags == nullptr) return;
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (flags->scriptFlags[0].load() == 0 && Clock::now() < give_up) {
    rig.Block();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto end = Clock::now() + std::chrono::milliseconds(1500);
  double worst = 0.0;
  int blocks = 0;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    rig.host().SendMidi({{0, {0x90, 61, 100}}});
    rig.Block();
    worst = std::max(worst, Milliseconds(Clock::now() - start));
    ++blocks;
    std::this_thread::sleep_for(std::chrono::microseconds(11000));
  }
  std::printf("| block while a timer loops for its budget (%d blocks) | - | %.3f ms |\n", blocks,
              worst);
}

// A handler that makes a small table and a string for every event: the
// time of processEvents with 16 controller changes, per event.
void AllocatingHandler() {
  ScriptFolder scripts(
      "local last\n"
      "requestAllCC(function(c, n, v) last = {c, n, v, tostring(v)} end)\n");
  bench::Rig rig(bench::PluginPath(false), kBlock);
  if (!rig.ok()) return;
  std::vector<vsthost::MidiMessage> events;
  for (int i = 0; i < 16; ++i) {
    events.push_back({i, {0xB0, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7)}});
  }
  for (int i = 0; i < 1000; ++i) rig.host().SendMidi(events);
  constexpr int kRounds = 20000;
  std::vector<double> times;
  times.reserve(kRounds);
  double worstCpu = 0.0;  // on a loaded machine the wall-clock worst is the scheduler's
  for (int i = 0; i < kRounds; ++i) {
    const double cpuStart = CpuMilliseconds();
    const auto start = Clock::now();
    rig.host().SendMidi(events);
    times.push_back(Milliseconds(Clock::now() - start));
    worstCpu = std::max(worstCpu, CpuMilliseconds() - cpuStart);
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "| handler allocating per event (16 events, %d calls) | %.2f us/event | %.3f ms CPU "
      "(%.3f ms wall) |\n",
      kRounds, times[kRounds / 2] * 1000.0 / 16, worstCpu, times.back());
}

}  // namespace

int main() {
  std::printf("| case | median | worst |\n|---|---|---|\n");
  std::fflush(stdout);
  HoardingHandler();
  LoopingTimer();
  AllocatingHandler();
  return 0;
}
