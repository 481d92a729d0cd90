// What processing costs: processReplacing per stereo frame at 44.1 kHz on
// fresh noise, for every factory program in blocks of 64 and 512 frames and
// for the states that take other loops in blocks of 512, in both plug-ins;
// 1, 8 and 64 instances processed in turn; Debian's ZamDelay per (mono) frame
// through the same host and on the same noise, at both block sizes, for
// comparison; and the time and memory an hour of tape takes.
// Run: build/bin/veltrane_bench
//
// With --worst-blocks it times single calls instead (BlockTimes.cpp); with
// --first-pass it measures the first pass over a fresh tape in fresh
// processes (FirstPass.cpp).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRig.h"
#include "bench/BlockTimes.h"
#include "bench/FirstPass.h"
#include "engine/ParamTable.h"

namespace {

using bench::PluginPath;
using bench::Rig;

constexpr int kBlock = 512;

void Measure(benchmark::State& state, Rig& rig, const std::function<void(Rig&, int)>& everyBlock) {
  if (!rig.ok()) {
    state.SkipWithError("cannot load the plug-in");
    return;
  }
  int block = 0;
  for (auto _ : state) {
    if (everyBlock) everyBlock(rig, block);
    rig.Block();
    ++block;
  }
  const int frames = rig.blockFrames();
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Blocks of frames for ten seconds: past the first glide.
void PlayTenSeconds(Rig& rig) {
  for (long played = 0; played < 441000; played += rig.blockFrames()) rig.Block();
}

// ---- Veltrane: every factory program, at two block sizes ----

void Program(benchmark::State& state, bool fxLoop) {
  Rig rig(PluginPath(fxLoop), static_cast<int>(state.range(1)));
  if (rig.ok()) {
    rig.host().SetProgram(static_cast<int>(state.range(0)));
    PlayTenSeconds(rig);
  }
  state.SetLabel(rig.ok() ? rig.host().ProgramName() : "");
  Measure(state, rig, {});
}

// ---- Instances in turn ----

// n instances of the default program, each a block in turn per iteration, as
// a host runs its tracks: the figure is per stereo frame of one instance, so
// n times the tapes and the state must pass through the caches.
void Instances(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Rig>> rigs;
  for (int i = 0; i < n; ++i) {
    rigs.push_back(std::make_unique<Rig>(PluginPath(false), kBlock));
    if (!rigs.back()->ok()) {
      state.SkipWithError("cannot load the plug-in");
      return;
    }
  }
  for (long played = 0; played < 441000; played += kBlock) {
    for (auto& r : rigs) r->Block();
  }
  for (auto _ : state) {
    for (auto& r : rigs) r->Block();
  }
  state.SetItemsProcessed(state.iterations() * kBlock * n);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBlock * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Veltrane: the states that take other loops ----

struct StateCase {
  const char* name;
  std::function<void(Rig&)> setup;
  std::function<void(Rig&, int)> everyBlock;  // keeps the state going
};

const std::vector<StateCase>& States() {
  static const std::vector<StateCase> states = {
      {"Gliding", [](Rig&) {},
       [](Rig& r, int block) {
         // A new delay every two seconds: the heads never settle.
         if (block % 172 == 0) r.SetReal(kDelayTime, (block / 172) % 2 ? 0.5f : 1.0f);
       }},
      {"Crossfading", [](Rig& r) { r.SetReal(kDelayInertiaMode, 1); },
       [](Rig& r, int block) {
         if (block % 8 == 0) r.SetReal(kDelayTime, (block / 8) % 2 ? 0.5f : 0.6f);
       }},
      {"Reverse", [](Rig& r) { r.SetReal(kReverse, 1); }, {}},
      {"PitchUp7NoInertia",
       [](Rig& r) {
         r.SetReal(kPitchInertia, 0);
         r.SetReal(kPitch, 7);
       },
       {}},
      {"Digital", [](Rig& r) { r.SetReal(kDigitalMode, 1); }, {}},
      {"RecordOffset", [](Rig& r) { r.SetReal(kRecordOffsetEnable, 1); }, {}},
      {"EveryToneStage",
       [](Rig& r) {
         r.SetReal(kCrunch, 60);
         r.SetReal(kDrive, 12);
         r.SetReal(kPostGain, 3);
         r.SetReal(kLowCutAmount, 50);
         r.SetReal(kHighCutAmount, 50);
         r.SetReal(kSaturation, 5);
         r.SetReal(kFilterType, 2.5f);
         r.SetReal(kFilterLfoDepth, 1);
         r.SetReal(kFilterLfoSpeed, 2);
         r.SetReal(kTapeReadMode, 1);
         // In the FX-loop plug-in both loops run too (their returns are noise).
         r.SetReal(kPreSatFxLoopEnable, 1);
         r.SetReal(kPreWriteFxLoopEnable, 1);
       },
       {}},
  };
  return states;
}

void EngineState(benchmark::State& state, bool fxLoop) {
  const StateCase& c = States()[state.range(0)];
  state.SetLabel(c.name);
  Rig rig(PluginPath(fxLoop), kBlock);
  if (rig.ok()) {
    c.setup(rig);
    for (int i = 0; i < 900; ++i) rig.Block();  // ten seconds: settled where it settles
  }
  Measure(state, rig, c.everyBlock);
}

// ---- Sixteen instances in one process, two sync groups ----

// Each iteration is one block for each of the sixteen; the figure is per
// stereo frame of one instance, so it compares with the single-instance ones.
void SixteenInstances(benchmark::State& state) {
  std::vector<std::unique_ptr<Rig>> rigs;
  for (int i = 0; i < 16; ++i) {
    rigs.push_back(std::make_unique<Rig>(PluginPath(false), kBlock));
    Rig& r = *rigs.back();
    if (!r.ok()) {
      state.SkipWithError("cannot load the plug-in");
      return;
    }
    r.SetReal(kSyncGroupNumber, i < 8 ? 0 : 1);
    const int role = i % 8;  // one master per group, then "Tempo" and "Time" followers
    r.SetReal(kSyncGroupMode, role == 0 ? 1.0f : role % 2 ? 2.0f : 3.0f);
    r.SetReal(kHostSync, 1);
    r.host().transport.tempo = 100.0 + i;
  }
  for (int i = 0; i < 900; ++i) {
    for (auto& r : rigs) r->Block();
  }
  for (auto _ : state) {
    for (auto& r : rigs) r->Block();
  }
  state.SetItemsProcessed(state.iterations() * kBlock * 16);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBlock * 16),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- ZamDelay, a one-tap mono delay, through the same host ----

void ZamDelay(benchmark::State& state) {
  Rig rig(bench::kZamDelay, static_cast<int>(state.range(0)));
  if (rig.ok()) {
    rig.host().SetParameter(7, 0.5f);  // some feedback
    for (int i = 0; i < 200; ++i) rig.Block();
  }
  Measure(state, rig, {});
}

// ---- An hour of tape ----

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// An hour of tape (1211 MiB at 44.1 kHz) ordered in a block: the time until
// the worker has mapped and committed it and a block has switched to it,
// with blocks playing on meanwhile, and what it adds to the resident memory.
void HourOfTape(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Rig rig(PluginPath(false), kBlock);
    if (!rig.ok()) {
      state.SkipWithError("cannot load the plug-in");
      return;
    }
    const long before = ResidentBytes();
    rig.SetReal(kMaxDelayTime, 3600.0f);
    state.ResumeTiming();
    rig.Block();  // orders the tape
    while (rig.TapeOrderPending()) {
      usleep(1000);
      rig.Block();
    }
    state.PauseTiming();
    state.counters["tape_MiB"] = rig.TapeFrames() * 8.0 / 1048576.0;
    state.counters["resident_growth_MiB"] = (ResidentBytes() - before) / 1048576.0;
    state.ResumeTiming();
  }
}

void Register() {
  for (bool fx : {false, true}) {
    const std::string build = fx ? "FxLoop" : "Standard";
    benchmark::RegisterBenchmark(("Program/" + build).c_str(), Program, fx)
        ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {64, 512}})
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("State/" + build).c_str(), EngineState, fx)
        ->DenseRange(0, static_cast<int>(States().size()) - 1)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("SixteenInstances", SixteenInstances)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Instances", Instances)
      ->Arg(1)
      ->Arg(8)
      ->Arg(64)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ZamDelay", ZamDelay)
      ->Arg(64)
      ->Arg(512)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("HourOfTape", HourOfTape)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
}

// The block size a case ran at: the last number of a program's or ZamDelay's
// name ("Program/Standard/3/64 Looong Delay"), 512 for the others.
int BlockFrames(const std::string& name) {
  if (name.rfind("Program/", 0) != 0 && name.rfind("ZamDelay/", 0) != 0) return kBlock;
  const std::string path = name.substr(0, name.find(' '));
  return std::atoi(path.c_str() + path.rfind('/') + 1);
}

// Collects the cost per frame of every run to compare with ZamDelay.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With --benchmark_repetitions, each case's median stands for it.
      const bool repeated =
          run.run_type == Run::RT_Iteration ? run.repetitions > 1 : run.aggregate_name != "median";
      auto it = run.counters.find("ns_per_frame");
      if (it == run.counters.end() || run.error_occurred || repeated) continue;
      m_costs.push_back(
          {run.benchmark_name() + (run.report_label.empty() ? "" : " " + run.report_label),
           it->second.value * 1e9});
    }
  }
  // Each case against ZamDelay at its own block size: the last argument of
  // a program's name, 512 for every other case.
  void PrintRatios() const {
    std::map<int, double> zam;
    for (const auto& [name, ns] : m_costs) {
      if (name.rfind("ZamDelay/", 0) == 0) zam[std::atoi(name.c_str() + 9)] = ns;
    }
    if (zam.empty()) {
      std::printf("\nZamDelay was not measured (is zam-plugins installed?)\n");
      return;
    }
    std::printf(
        "\nCost per stereo frame relative to ZamDelay per mono frame at the same block size");
    for (const auto& [frames, ns] : zam) std::printf(" (%d: %.2f ns)", frames, ns);
    std::printf(":\n");
    for (const auto& [name, ns] : m_costs) {
      const auto it = zam.find(BlockFrames(name));
      if (it == zam.end()) continue;
      std::printf("  %-48s %8.2f ns  %5.2fx\n", name.c_str(), ns, ns / it->second);
    }
  }

 private:
  std::vector<std::pair<std::string, double>> m_costs;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--worst-blocks", 14) == 0) {
      const char* sections = argv[i][14] == '=' ? argv[i] + 15 : "";
      return bench::RunBlockTimes(sections);
    }
    if (std::strncmp(argv[i], "--first-pass-child=", 19) == 0) {
      return bench::RunFirstPassChild(argv[i] + 19);
    }
    if (std::strcmp(argv[i], "--first-pass") == 0) {
      // The children are this program again, started through the shell.
      char self[4096];
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) return 1;
      self[n] = '\0';
      return bench::RunFirstPassTable(self);
    }
  }
  benchmark::Initialize(&argc, argv);
  Register();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
