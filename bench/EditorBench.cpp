// What the open editor costs: the plug-in's editor with the default skin,
// drawn with constant redraw for ten seconds on $DISPLAY while an audio
// thread runs the default program at the pace of 256-frame blocks at 48 kHz
// on fixed noise, and the main thread idles the editor as a host's timer does;
// once at rest and once while the host automates a knob. Reports the frames drawn per
// second, the share of them that redrew only what moves, and, each as a
// share of one core, the CPU time of the render thread, of the GL driver's
// threads it starts, of both, and of the whole process. A third case hides
// the editor as Ardour does (the top-level window above the editor's parent
// unmapped, the editor left open)
// while the host automates, and measures the same for five seconds: the
// render thread should sleep and the editor cost next to nothing. Run on the
// machine's software renderer. A fourth case is the editor with nothing to show: the
// host's transport stopped and silence in (the host still calls
// processReplacing, as Ardour does), so that no meter, head or text moves
// once the first frames have settled: the render thread should draw no
// frame and the editor cost next to nothing. Run on the
// machine's software renderer:
//
//   LIBGL_ALWAYS_SOFTWARE=1 build/bin/veltrane_editor_bench
//
// Without a display it says so and measures nothing.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "editor/OdrkCrossDelayView.h"
#include "gui/Manager.h"
#include "shell/OdrkCrossDelay.h"

// Last: Xlib defines macros (None, Bool, Status) that the headers above use as names.
#include <X11/Xlib.h>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlockFrames = 256;
// A host's editor timer: about 60 idle calls a second.
constexpr std::chrono::milliseconds kIdleInterval{16};
// Time for the skin's textures to load and the first frames to settle (the
// knobs' light eases to the middle of the view over about three seconds).
constexpr std::chrono::seconds kWarmUp{5};
constexpr int kAutomatedParameter = 12;
constexpr std::chrono::seconds kMeasured{10};
constexpr std::chrono::seconds kHiddenMeasured{5};
constexpr const char* kRenderThreadName = "veltrane render";

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// CPU time (user + system) of one thread of this process, in seconds; -1
// when the thread has gone.
double ThreadCpuSeconds(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1.0;
  // The name is in parentheses and may hold spaces: count the fields from the
  // last ')'. After it come the state (field 3) and ten numbers; utime and
  // stime are fields 14 and 15, in clock ticks.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1.0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(line.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return -1.0;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The threads of this process: id and name.
std::vector<std::pair<long, std::string>> Threads() {
  std::vector<std::pair<long, std::string>> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    threads.emplace_back(std::atol(entry->d_name), name);
  }
  closedir(tasks);
  return threads;
}

// The threads the editor added to the process: the render thread and the GL
// driver's (Mesa's llvmpipe rasterises in threads of its own, which the
// render thread starts, and threads inherit the name of the thread that
// starts them: the render thread is the first of its name).
struct EditorThreads {
  long render = 0;
  std::vector<long> driver;
};

EditorThreads FindEditorThreads(const std::vector<std::pair<long, std::string>>& before,
                                long audioTid) {
  EditorThreads found;
  for (const auto& [tid, name] : Threads()) {
    bool old = tid == audioTid;
    for (const auto& thread : before) old = old || thread.first == tid;
    if (old) continue;
    if (name == kRenderThreadName && (found.render == 0 || tid < found.render)) {
      if (found.render != 0) found.driver.push_back(found.render);
      found.render = tid;
    } else {
      found.driver.push_back(tid);
    }
  }
  return found;
}

double ThreadsCpuSeconds(const std::vector<long>& tids) {
  double sum = 0.0;
  for (long tid : tids) sum += std::max(0.0, ThreadCpuSeconds(tid));
  return sum;
}

// The host's audio thread: processReplacing on fixed input at the pace of
// real time, until stopped, on fixed noise or on silence; when automating, it
// moves a knob's parameter ("Master feedback") a little before every block,
// as a host playing back automation does.
class AudioThread {
 public:
  AudioThread(AEffect* effect, bool automate, bool silent)
      : m_effect(effect),
        m_automate(automate),
        m_in(effect->numInputs, std::vector<float>(kBlockFrames)),
        m_out(effect->numOutputs, std::vector<float>(kBlockFrames)) {
    unsigned seed = 1;
    for (auto& channel : m_in) {
      for (float& sample : channel) {
        seed = seed * 1664525u + 1013904223u;
        sample = silent ? 0.0f : 0.25f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
      }
      m_inPtr.push_back(channel.data());
    }
    for (auto& channel : m_out) m_outPtr.push_back(channel.data());
    m_thread = std::thread([this] { Run(); });
  }
  ~AudioThread() {
    m_stop = true;
    m_thread.join();
  }
  long blocks() const { return m_blocks.load(); }
  long tid() const { return m_tid.load(); }

 private:
  void Run() {
    m_tid = gettid();
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kBlockFrames / kSampleRate));
    auto next = std::chrono::steady_clock::now();
    float value = 0.0f;
    while (!m_stop) {
      if (m_automate) {
        value = value < 0.99f ? value + 0.001f : 0.0f;
        m_effect->setParameter(m_effect, kAutomatedParameter, value);
      }
      m_effect->processReplacing(m_effect, m_inPtr.data(), m_outPtr.data(), kBlockFrames);
      m_blocks.fetch_add(1);
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  AEffect* m_effect;
  bool m_automate;
  std::vector<std::vector<float>> m_in, m_out;
  std::vector<float*> m_inPtr, m_outPtr;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_blocks{0};
  std::atomic<long> m_tid{0};
  std::thread m_thread;
};

// Calls the editor's idle as a host's timer does, for the given time.
void IdleFor(AEffect* effect, std::chrono::steady_clock::duration time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
    std::this_thread::sleep_for(kIdleInterval);
  }
}

enum class Case { kAtRest, kAutomated, kHidden, kNothingMoving };

void ConstantRedraw(benchmark::State& state, Case which) {
  const bool automated = which == Case::kAutomated || which == Case::kHidden;
  const bool silent = which == Case::kNothingMoving;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    OdrkCrossDelay effect(&HostCallback, false);
    auto* view = new OdrkCrossDelayView(&effect);  // the effect owns it from here
    view->PostConstructor(true, 0, 0);
    AEffect* e = effect.getAeffect();
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kSampleRate));
    e->dispatcher(e, effSetBlockSize, 0, kBlockFrames, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    const Window host =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1024, 512, 0, 0, 0);
    // The editor goes into a window inside the host's top-level one, as a
    // toolkit's socket is.
    const Window socket = XCreateSimpleWindow(display, host, 0, 0, 1024, 512, 0, 0, 0);
    XMapWindow(display, socket);
    XMapWindow(display, host);
    XSync(display, False);
    const auto threadsBefore = Threads();
    if (e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(socket), 0.0f) != 1) {
      state.SkipWithError("the editor did not open");
      break;
    }
    OD::Manager& manager = *view->GetManager();
    if (!OD::Manager::ms_enableConstantRedraw) {
      state.SkipWithError("constant redraw is off in the preferences");
      break;
    }
    {
      AudioThread audio(e, automated, silent);
      IdleFor(e, kWarmUp);
      auto measured = std::chrono::steady_clock::duration(kMeasured);
      if (which == Case::kHidden) {
        // The host hides its top-level window (Ardour's way of closing the
        // editor); the editor hears of it at its next idle calls and its
        // render thread finishes the frame it is drawing.
        XUnmapWindow(display, host);
        XSync(display, False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!manager.RenderThreadResting() && std::chrono::steady_clock::now() < deadline) {
          IdleFor(e, kIdleInterval);
        }
        if (!manager.RenderThreadResting()) state.SkipWithError("the render thread kept drawing");
        measured = kHiddenMeasured;
      }
      const EditorThreads threads = FindEditorThreads(threadsBefore, audio.tid());
      const uint64_t frames0 = manager.FramesDrawn();
      const uint64_t live0 = manager.LiveFramesDrawn();
      const long blocks0 = audio.blocks();
      const double render0 = ThreadCpuSeconds(threads.render);
      const double driver0 = ThreadsCpuSeconds(threads.driver);
      const double process0 = ProcessCpuSeconds();
      const auto wall0 = std::chrono::steady_clock::now();

      IdleFor(e, measured);

      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      const double render = ThreadCpuSeconds(threads.render) - render0;
      const double driver = ThreadsCpuSeconds(threads.driver) - driver0;
      const double process = ProcessCpuSeconds() - process0;
      const double frames = static_cast<double>(manager.FramesDrawn() - frames0);
      if (threads.render == 0 || render0 < 0.0) state.SkipWithError("no render thread found");
      state.counters["fps"] = frames / wall;
      // Frames that redrew only what moves (the rest were drawn whole).
      state.counters["live_frame_share"] =
          frames > 0 ? static_cast<double>(manager.LiveFramesDrawn() - live0) / frames : 0.0;
      // CPU time of one frame: the render thread's and the driver threads'.
      state.counters["frame_cpu_ms"] = frames > 0 ? 1000.0 * (render + driver) / frames : 0.0;
      state.counters["render_core_share"] = render / wall;
      state.counters["driver_threads_core_share"] = driver / wall;
      state.counters["editor_core_share"] = (render + driver) / wall;
      state.counters["process_core_share"] = process / wall;
      state.counters["audio_blocks_per_s"] = static_cast<double>(audio.blocks() - blocks0) / wall;
      state.SetIterationTime(wall);
    }
    e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    XDestroyWindow(display, host);
    XSync(display, False);
  }
  XCloseDisplay(display);
}

// The editor at rest (nothing changes but what the engine shows), and while
// the host automates a knob (every frame is drawn whole).
BENCHMARK_CAPTURE(ConstantRedraw, at_rest, Case::kAtRest)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ConstantRedraw, automated, Case::kAutomated)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// The editor open but the top-level window above it unmapped, while the host
// automates.
BENCHMARK_CAPTURE(ConstantRedraw, hidden, Case::kHidden)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Silence in and the transport stopped: nothing on the view moves.
BENCHMARK_CAPTURE(ConstantRedraw, nothing_moving, Case::kNothingMoving)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Default preferences and no user skins: a fresh configuration and data
// folder for the run, removed afterwards.
class FreshHomes {
 public:
  FreshHomes() {
    char pattern[] = "/tmp/veltrane-editor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_dir = pattern;
    for (const char* name : {"config", "data", "machine"}) {
      std::filesystem::create_directories(m_dir + "/" + name);
    }
    setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
    setenv("VELTRANE_MACHINE_DATA_HOME", (m_dir + "/machine").c_str(), 1);
  }
  ~FreshHomes() {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

 private:
  std::string m_dir;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* name = std::getenv("DISPLAY");
  if (Display* display = XOpenDisplay(nullptr)) {
    XCloseDisplay(display);
  } else {
    std::printf("No X display (DISPLAY=%s): the editor benchmark needs one; skipped.\n",
                name != nullptr ? name : "unset");
    return 0;
  }
  // The plug-in's files (the default skin, its images, the knob shader) from
  // the source tree.
  setenv("VELTRANE_RESOURCES", VELTRANE_SOURCE_RESOURCES, 0);
  FreshHomes homes;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
