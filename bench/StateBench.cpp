// What keeping the tape in the project costs: an instance at 48 kHz with
// five minutes of written stereo tape (the demo phrase, looped, recorded
// through "Max Delay Time" 300 s), saved as the host's bank chunk and
// restored into the same instance while an audio thread plays 64-frame
// blocks at the host's pace. Reports the chunk's size against the raw tape, the
// time to make and to restore it, and the audio thread's worst block during
// each (its own CPU time, and wall-clock time, which on a busy machine is
// the scheduler's as much as ours) as a share of a 64-frame block's 1.33 ms.
//
//   build/bin/veltrane_state_bench
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/OdrkCrossDelay.h"
#include "tools/vsthost/DemoPhrase.h"

namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int kTapeSeconds = 300;
constexpr int kBlockFrames = 64;
constexpr double kBlockMs = 1000.0 * kBlockFrames / kSampleRate;

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Rig {
  std::unique_ptr<OdrkCrossDelay> effect;
  std::vector<uint8_t> chunk;
  double rawBytes = 0.0;
};

// Preferences of its own, allowing the five minutes.
Rig& TheRig() {
  static Rig* rig = [] {
    auto* r = new Rig;
    char folder[] = "/tmp/veltrane-state-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    setenv("XDG_CONFIG_HOME", folder, 1);
    std::filesystem::create_directories(std::string(folder) + "/Odrisk");
    std::ofstream(std::string(folder) + "/Odrisk/Veltrane.json")
        << "{\"MIDI output\": 0, \"Keep Tape Minutes\": 5}\n";
    r->effect = std::make_unique<OdrkCrossDelay>(&HostCallback, false);
    AEffect* e = r->effect->getAeffect();
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kSampleRate);
    e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    r->effect->SetParameterValue(kMaxDelayTime, static_cast<float>(kTapeSeconds));
    r->effect->SetParameterValue(kDelayTime, static_cast<float>(kTapeSeconds));
    std::vector<float> left(512), right(512), outL(512), outR(512);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outL.data(), outR.data()};
    // The tape worker makes the long tape while blocks of nothing run.
    while (r->effect->Engine().TapeFrames() != kTapeSeconds * static_cast<int>(kSampleRate)) {
      e->processReplacing(e, in, out, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The phrase, looped over the whole tape and a little more.
    const auto phrase = vsthost::MakeDemoPhrase(kSampleRate, 120.0);
    const long length = static_cast<long>(phrase[0].size());
    const long total = static_cast<long>(kSampleRate) * (kTapeSeconds + 1);
    for (long done = 0; done < total; done += 512) {
      for (int i = 0; i < 512; ++i) {
        left[i] = phrase[0][(done + i) % length];
        right[i] = phrase[1][(done + i) % length];
      }
      e->processReplacing(e, in, out, 512);
    }
    r->rawBytes = static_cast<double>(r->effect->Engine().TapeFrames()) * 2 * sizeof(float);
    return r;
  }();
  return *rig;
}

// Plays 64-frame blocks of silence at the pace of 48 kHz on a thread of its
// own until stopped, keeping the worst block.
class AudioThread {
 public:
  explicit AudioThread(AEffect* e) : m_thread([this, e] { Run(e); }) {}
  ~AudioThread() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  double worstCpuMs = 0.0, worstWallMs = 0.0;
  long blocks = 0;

 private:
  void Run(AEffect* e) {
    // As a host's: real-time priority where the system grants it, and one
    // block every 1.33 ms.
    sched_param fifo{};
    fifo.sched_priority = 70;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
    std::vector<float> silence(kBlockFrames), outL(kBlockFrames), outR(kBlockFrames);
    float* in[2] = {silence.data(), silence.data()};
    float* out[2] = {outL.data(), outR.data()};
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(kBlockMs));
    auto due = std::chrono::steady_clock::now();
    while (!m_stop.load(std::memory_order_relaxed)) {
      std::this_thread::sleep_until(due);
      due += period;
      const double cpu = ThreadCpuMs();
      const auto wall = std::chrono::steady_clock::now();
      e->processReplacing(e, in, out, kBlockFrames);
      worstCpuMs = std::max(worstCpuMs, ThreadCpuMs() - cpu);
      worstWallMs = std::max(
          worstWallMs,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
      ++blocks;
    }
  }
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void Report(benchmark::State& state, const AudioThread& audio) {
  state.counters["worst_block_cpu_pct"] = 100.0 * audio.worstCpuMs / kBlockMs;
  state.counters["worst_block_wall_pct"] = 100.0 * audio.worstWallMs / kBlockMs;
}

void SaveBank(benchmark::State& state) {
  Rig& rig = TheRig();
  AEffect* e = rig.effect->getAeffect();
  AudioThread audio(e);
  for (auto _ : state) {
    void* data = nullptr;
    const VstIntPtr size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data);
    rig.chunk.assign(bytes, bytes + size);
  }
  audio.Stop();
  state.counters["chunk_MB"] = rig.chunk.size() / 1e6;
  state.counters["raw_MB"] = rig.rawBytes / 1e6;
  state.counters["of_raw_pct"] = 100.0 * rig.chunk.size() / rig.rawBytes;
  Report(state, audio);
}

void RestoreBank(benchmark::State& state) {
  Rig& rig = TheRig();
  AEffect* e = rig.effect->getAeffect();
  if (rig.chunk.empty()) {
    state.SkipWithError("no chunk: run SaveBank first");
    return;
  }
  AudioThread audio(e);
  for (auto _ : state) {
    if (e->dispatcher(e, effSetChunk, 0, static_cast<VstIntPtr>(rig.chunk.size()),
                      rig.chunk.data(), 0.0f) != 1) {
      state.SkipWithError("the chunk was refused");
      break;
    }
    while (rig.effect->Engine().RestorePending()) std::this_thread::yield();
  }
  audio.Stop();
  Report(state, audio);
}

// The same audio thread with nothing else going on, for the worst block a
// loaded machine gives anyway.
void Baseline(benchmark::State& state) {
  Rig& rig = TheRig();
  AudioThread audio(rig.effect->getAeffect());
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  audio.Stop();
  Report(state, audio);
}

}  // namespace

BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SaveBank)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(RestoreBank)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
