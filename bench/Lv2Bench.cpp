// What the LV2 build costs against the VST build: both builds of this tree
// run every factory program side by side in one process, on the same noise,
// in blocks of 512 frames at 44.1 kHz; the LV2 plug-in loaded from its
// bundle as a host loads it, its control ports set to the program's values.
// The run ends with the LV2 cost per frame as a share of the VST one, best
// of five repetitions each. Run: build/bin/veltrane_lv2_bench
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchRig.h"
#include "engine/FactoryPresets.h"
#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/urid/urid.h"
#include "shell/Lv2Ports.h"

namespace {

using bench::Rig;

constexpr int kBlock = 512;
constexpr int kRepetitions = 5;

// One LV2 plug-in from its bundle, as a host runs it: urid:map and the
// block lengths given, every port connected, switched on.
class Lv2Rig {
 public:
  explicit Lv2Rig(bool fxLoop) : m_fxLoop(fxLoop) {
    const std::string bundle = std::string(VELTRANE_BUILD_LV2_DIR) +
                               (fxLoop ? "/Veltrane-Fx-Loop.lv2/" : "/Veltrane.lv2/");
    const std::string binary = bundle + (fxLoop ? "Veltrane-Fx-Loop.so" : "Veltrane.so");
    m_library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return;
    }
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(m_library, "lv2_descriptor"));
    m_descriptor = entry != nullptr ? entry(0) : nullptr;
    if (m_descriptor == nullptr) return;

    m_blockLength = kBlock;
    const LV2_URID intType = Map(LV2_ATOM__Int);
    m_options[0] = {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                    intType, &m_blockLength};
    m_options[1] = {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__nominalBlockLength),
                    sizeof(int32_t), intType, &m_blockLength};
    m_options[2] = {};
    m_mapFeature = {LV2_URID__map, &m_map};
    m_optionsFeature = {LV2_OPTIONS__options, m_options};
    const LV2_Feature* features[] = {&m_mapFeature, &m_optionsFeature, nullptr};
    m_handle = m_descriptor->instantiate(m_descriptor, bench::kRate, bundle.c_str(), features);
    if (m_handle == nullptr) return;

    for (int id = 0; id < kNumParams; ++id) {
      m_controls[id] = astParamInfos[id].defaultValue;
      m_descriptor->connect_port(m_handle, static_cast<uint32_t>(id), &m_controls[id]);
    }
    m_sequence.atom = {sizeof(LV2_Atom_Sequence_Body), Map(LV2_ATOM__Sequence)};
    m_descriptor->connect_port(m_handle, lv2ports::kEvents, &m_sequence);
    const int channels = lv2ports::Channels(fxLoop);
    m_out.assign(channels, std::vector<float>(kBlock));
    for (int c = 0; c < channels; ++c) {
      m_descriptor->connect_port(m_handle, lv2ports::FirstAudioOut(fxLoop) + c, m_out[c].data());
    }
    bench::Noise();
    m_descriptor->activate(m_handle);
  }
  ~Lv2Rig() {
    if (m_handle != nullptr) {
      m_descriptor->deactivate(m_handle);
      m_descriptor->cleanup(m_handle);
    }
    // The bundle's binary stays loaded, as hosts keep it.
  }
  Lv2Rig(const Lv2Rig&) = delete;
  Lv2Rig& operator=(const Lv2Rig&) = delete;

  bool ok() const { return m_handle != nullptr; }
  void SetProgram(int program) {
    for (int id = 0; id < kNumParams; ++id) m_controls[id] = PresetValue(esPresets[program], id);
  }
  void Block() {
    if (m_noiseOffset + kBlock > bench::kNoiseFrames) m_noiseOffset = 0;
    const auto& noise = bench::Noise();
    for (int c = 0; c < lv2ports::Channels(m_fxLoop); ++c) {
      // The plug-in only reads its inputs.
      m_descriptor->connect_port(
          m_handle, lv2ports::kFirstAudioIn + c,
          const_cast<float*>(noise[c % bench::kNoiseChannels].data()) + m_noiseOffset);
    }
    m_noiseOffset += kBlock;
    m_descriptor->run(m_handle, kBlock);
    benchmark::DoNotOptimize(m_out[0][kBlock - 1]);
  }

 private:
  LV2_URID Map(const char* uri) { return MapThunk(this, uri); }
  static LV2_URID MapThunk(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = static_cast<Lv2Rig*>(handle)->m_ids;
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
  }

  bool m_fxLoop;
  void* m_library = nullptr;
  const LV2_Descriptor* m_descriptor = nullptr;
  LV2_Handle m_handle = nullptr;
  std::map<std::string, LV2_URID> m_ids;
  LV2_URID_Map m_map{this, &MapThunk};
  int32_t m_blockLength = 0;
  LV2_Options_Option m_options[3]{};
  LV2_Feature m_mapFeature{}, m_optionsFeature{};
  float m_controls[kNumParams] = {};
  LV2_Atom_Sequence m_sequence{};
  std::vector<std::vector<float>> m_out;
  long m_noiseOffset = 0;
};

template <typename AnyRig>
void Measure(benchmark::State& state, AnyRig& rig) {
  if (!rig.ok()) {
    state.SkipWithError("cannot load the plug-in");
    return;
  }
  for (int i = 0; i < 900; ++i) rig.Block();  // ten seconds: past the first glide
  for (auto _ : state) rig.Block();
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Vst(benchmark::State& state, bool fxLoop) {
  Rig rig(bench::PluginPath(fxLoop), kBlock);
  if (rig.ok()) rig.host().SetProgram(static_cast<int>(state.range(0)));
  Measure(state, rig);
}

void Lv2(benchmark::State& state, bool fxLoop) {
  Lv2Rig rig(fxLoop);
  if (rig.ok()) rig.SetProgram(static_cast<int>(state.range(0)));
  Measure(state, rig);
}

// The two formats of one program measured one after the other, so that what
// else the machine does weighs on both alike.
void Register() {
  for (bool fx : {false, true}) {
    const std::string build = fx ? "FxLoop" : "Standard";
    for (int program = 0; program < kNumPrograms; ++program) {
      benchmark::RegisterBenchmark(("Vst/" + build).c_str(), Vst, fx)
          ->Arg(program)
          ->Repetitions(kRepetitions)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Lv2/" + build).c_str(), Lv2, fx)
          ->Arg(program)
          ->Repetitions(kRepetitions)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

// The best repetition of every case, then LV2 against VST per program.
class FormatReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("ns_per_frame");
      if (run.run_type != Run::RT_Iteration || it == run.counters.end() || run.error_occurred) {
        continue;
      }
      double& best = m_best[run.run_name.function_name + "/" + run.run_name.args];
      const double ns = it->second.value * 1e9;
      best = best == 0 ? ns : std::min(best, ns);
    }
  }
  // False when a case is missing.
  bool PrintRatios() const {
    std::printf("\nLV2 against VST, ns per frame (best of %d), per factory program:\n",
                kRepetitions);
    std::printf("  %-9s %-22s %9s %9s %8s\n", "build", "program", "VST", "LV2", "LV2/VST");
    bool complete = true;
    double worst = 0;
    for (const char* build : {"Standard", "FxLoop"}) {
      for (int program = 0; program < kNumPrograms; ++program) {
        const std::string suffix = std::string(build) + "/" + std::to_string(program);
        auto vst = m_best.find("Vst/" + suffix);
        auto lv2 = m_best.find("Lv2/" + suffix);
        if (vst == m_best.end() || lv2 == m_best.end()) {
          complete = false;
          continue;
        }
        const double ratio = lv2->second / vst->second;
        worst = std::max(worst, ratio);
        std::printf("  %-9s %-22s %9.2f %9.2f %8.3f\n", build, esPresets[program].name,
                    vst->second, lv2->second, ratio);
      }
    }
    if (worst > 0) {
      std::printf("  the most LV2 costs over VST: %+.1f %%\n", (worst - 1.0) * 100.0);
    }
    return complete;
  }

 private:
  std::map<std::string, double> m_best;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  FormatReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
