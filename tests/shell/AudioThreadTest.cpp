// What runs on the host's audio thread allocates nothing and takes no lock:
// processing in every preset, through a clear and a reversal, host
// automation with an editor listening, parameter reads, and all of it with
// the plug-in's own editor open and drawing.
//
// Allocations are counted by replacing operator new, and (outside the
// sanitizer builds, whose runtimes own these symbols) malloc, calloc,
// realloc and pthread_mutex_lock as well; so are the calls into the system
// that the plug-in's code could make there: standard output, sockets,
// starting threads, waking a waiting thread (condition variables, futexes
// through syscall).
//
// The MIDI scripts too: host MIDI while a timer runs past its budget and
// while a call over OSC is under way (it waits for the audio thread's next
// free block), handlers that write parameters and print, and the host
// automating every parameter ("OSC Port Offset" included, whose server the
// housekeeping thread moves).
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "editor/OdrkCrossDelayView.h"
#include "gui/Manager.h"
#include "osc/OSCHelper.h"
#include "oscpack/ip/UdpSocket.h"
#include "oscpack/osc/OscOutboundPacketStream.h"
#include "lv2/atom/forge.h"
#include "lv2/atom/util.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/midi/midi.h"
#include "lv2/options/options.h"
#include "lv2/state/state.h"
#include "lv2/time/time.h"
#include "lv2/worker/worker.h"
#include "lv2/urid/urid.h"
#include "shell/Lv2Plugin.h"
#include "shell/Lv2Ports.h"
#include "shell/OdrkCrossDelay.h"
#include "shell/OdrkEditor.h"
#include "shell/OdrkListener.h"
#include "shell/VTLuaMIDIHelper.h"
#include "tests/support/OscTestPort.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/XTestDriver.h"

// The replaced operators below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Counted on the thread that processes only: the effect's timer thread and
// other background threads take their own locks meanwhile.
thread_local bool tl_counting = false;
std::atomic<int> g_allocations{0};
std::atomic<int> g_locks{0};
std::atomic<int> g_frees{0};
std::atomic<int> g_maps{0};
std::atomic<int> g_systemCalls{0};
std::atomic<int> g_wakes{0};  // futex calls: waking another thread
// The first call into the system counted, for the failure message.
std::atomic<const char*> g_firstSystemCall{""};
long g_firstSyscallNumber = -1;
void CountCall(const char* name, long number = -1) {
  if (!tl_counting) return;
  if (g_systemCalls.fetch_add(1) == 0) {
    g_firstSystemCall = name;
    g_firstSyscallNumber = number;
  }
}
void Count(std::atomic<int>& counter) {
  if (tl_counting) counter.fetch_add(1);
}
}  // namespace

void* operator new(std::size_t size) {
  Count(g_allocations);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
// Every other form too, so that whatever a library (Mesa's LLVM) allocates
// with one form and frees with another meets the same allocator.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count(g_allocations);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  Count(g_allocations);
  void* p = nullptr;
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (posix_memalign(&p, align, size == 0 ? 1 : size) == 0) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return operator new(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VELTRANE_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t size) {
  Count(g_allocations);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  Count(g_allocations);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  Count(g_allocations);
  return __libc_realloc(p, size);
}
void free(void* p) {
  if (p != nullptr) Count(g_frees);
  __libc_free(p);
}
using Syscall = long (*)(long, ...);
Syscall NextSyscall() {
  static const Syscall next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
  return next;
}
// Mapping memory is counted as allocating it: the tape comes mapped.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  Count(g_maps);
  return reinterpret_cast<void*>(
      NextSyscall()(SYS_mmap, address, length, protection, flags, fd, offset));
}
int munmap(void* address, size_t length) {
  Count(g_maps);
  return static_cast<int>(NextSyscall()(SYS_munmap, address, length));
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  Count(g_locks);
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return next(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  Count(g_locks);
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  return next(mutex);
}
// Calls into the system, counted and passed on.
long syscall(long number, ...) {
  if (number == SYS_futex) {
    Count(g_wakes);
  } else {
    CountCall("syscall", number);
  }
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& value : a) value = va_arg(args, long);
  va_end(args);
  return NextSyscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
#define VELTRANE_COUNTED(ret, name, params, args)                                     \
  ret name params {                                                                   \
    CountCall(#name);                                                                 \
    using Next = ret(*) params;                                                       \
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, #name));         \
    return next args;                                                                 \
  }
VELTRANE_COUNTED(int, fputs, (const char* s, FILE* f), (s, f))
VELTRANE_COUNTED(int, fputc, (int c, FILE* f), (c, f))
VELTRANE_COUNTED(int, puts, (const char* s), (s))
VELTRANE_COUNTED(int, fflush, (FILE * f), (f))
VELTRANE_COUNTED(size_t, fwrite, (const void* p, size_t n, size_t m, FILE* f), (p, n, m, f))
VELTRANE_COUNTED(ssize_t, write, (int fd, const void* p, size_t n), (fd, p, n))
VELTRANE_COUNTED(int, socket, (int d, int t, int p), (d, t, p))
VELTRANE_COUNTED(int, bind, (int fd, const sockaddr* a, socklen_t l), (fd, a, l))
VELTRANE_COUNTED(ssize_t, sendto,
                 (int fd, const void* p, size_t n, int f, const sockaddr* a, socklen_t l),
                 (fd, p, n, f, a, l))
VELTRANE_COUNTED(int, pthread_create,
                 (pthread_t * t, const pthread_attr_t* a, void* (*f)(void*), void* arg),
                 (t, a, f, arg))
VELTRANE_COUNTED(int, pthread_cond_signal, (pthread_cond_t * c), (c))
VELTRANE_COUNTED(int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
#undef VELTRANE_COUNTED
}
#endif

namespace {

class CountAllocations {
 public:
  CountAllocations() {
    g_allocations = 0;
    g_locks = 0;
    g_frees = 0;
    g_maps = 0;
    g_systemCalls = 0;
    g_wakes = 0;
    g_firstSystemCall = "";
    g_firstSyscallNumber = -1;
    tl_counting = true;
  }
  ~CountAllocations() { tl_counting = false; }
  int systemCalls() const { return g_systemCalls.load(); }
  int wakes() const { return g_wakes.load(); }
  // "name" or "syscall N" of the first one.
  std::string firstSystemCall() const {
    return std::string(g_firstSystemCall.load()) +
           (g_firstSyscallNumber >= 0 ? " " + std::to_string(g_firstSyscallNumber) : "");
  }
  int allocations() const { return g_allocations.load(); }
  int locks() const { return g_locks.load(); }
  int frees() const { return g_frees.load(); }
  int maps() const { return g_maps.load(); }
};

// An editor like the real one: it queues every change for its controls.
class QueueingEditor : public OdrkEditor {
 public:
  explicit QueueingEditor(AudioEffect* effect)
      : OdrkEditor(effect), m_listener(&Ignore, nullptr, kNumParams) {
    for (int id = 0; id < kNumParams; ++id) m_listener.Add(id, this);
  }
  void setParameter(int id, float value) override { m_listener.Notify(id, value); }
  void idle() override { m_listener.DoCallbacks(); }

 private:
  static void Ignore(void*, void*, int32_t, float) {}
  OdrkListener m_listener;
};

// The host's side of a block loop: buffers made once, reused.
class Blocks {
 public:
  Blocks(AEffect* e, int frames) : m_e(e), m_in(e->numInputs), m_out(e->numOutputs) {
    for (int c = 0; c < e->numInputs; ++c) {
      m_in[c] = Noise(frames, 40 + c, 0.5f);
      m_out[c].resize(frames);
      m_inPtr.push_back(m_in[c].data());
      m_outPtr.push_back(m_out[c].data());
    }
  }
  void Process(int frames) { m_e->processReplacing(m_e, m_inPtr.data(), m_outPtr.data(), frames); }

 private:
  AEffect* m_e;
  Channels m_in, m_out;
  std::vector<float*> m_inPtr, m_outPtr;
};

class AudioThread : public ::testing::TestWithParam<bool> {};

TEST_P(AudioThread, AutomationAndParameterReadsAllocateNothing) {
  // The OSC server moves to ports of this process's own range.
  ScopedConfigHome config;
  config.WritePreferenceFile("{\"OSC Base Port\": " + std::to_string(osctest::BasePort()) + "}");
  RecordingHost host;
  auto effect = host.Create(GetParam());
  effect->setEditor(new QueueingEditor(effect.get()));
  AEffect* e = effect->getAeffect();
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  e->setParameter(e, kMaxDelayTime, NormalisedFromReal(kMaxDelayTime, 10.0f));
  Blocks blocks(e, 512);
  blocks.Process(512);

  CountAllocations counter;
  for (int block = 0; block < 64; ++block) {
    for (int id = 0; id < kNumParams; ++id) e->setParameter(e, id, (block % 10) / 10.0f);
    float sum = 0;
    for (int id = 0; id < kNumParams; ++id) sum += e->getParameter(e, id);
    EXPECT_GE(sum, 0.0f);
    blocks.Process(512);
    blocks.Process(37);
    blocks.Process(0);
  }
  EXPECT_EQ(counter.allocations(), 0);
  EXPECT_EQ(counter.locks(), 0);
  EXPECT_EQ(counter.systemCalls(), 0) << counter.firstSystemCall();
  // A new "Max Delay Time" wakes the tape worker (a futex wake each order):
  // the engine's one call into the system, not counted here.
  // The housekeeping thread moves the server to where automation left it.
  effect->RunHousekeeping();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (effect->Osc()->CurrentPort() != osctest::BasePort() + 30 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(effect->Osc()->CurrentPort(), osctest::BasePort() + 30);
}

// Every factory program, steady and through the events that switch the
// engine's state: a clear, a reversal and a return, a stop.
TEST_P(AudioThread, EveryPresetThroughClearAndReversal) {
  PluginHarness engine(GetParam());
  AEffect* e = engine.effect().getAeffect();
  Blocks blocks(e, 512);
  for (int program = 0; program < kNumPrograms; ++program) {
    SCOPED_TRACE(program);
    e->dispatcher(e, effSetProgram, 0, program, nullptr, 0.0f);
    blocks.Process(512);  // a program with another tape length re-allocates here
    CountAllocations counter;
    for (int block = 0; block < 20; ++block) blocks.Process(512);
    engine.Set(kClearLoop, 1.0f);
    for (int block = 0; block < 10; ++block) blocks.Process(100);
    engine.Set(kPitchInertia, 0.0f);
    engine.Set(kReverse, 1.0f);
    for (int block = 0; block < 10; ++block) blocks.Process(333);
    engine.Set(kReverse, 0.0f);
    engine.Set(kStop, 1.0f);
    for (int block = 0; block < 10; ++block) blocks.Process(64);
    engine.Set(kStop, 0.0f);
    blocks.Process(512);
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.locks(), 0);
  }
}

// Page faults the calling thread has taken so far: memory touched for the
// first time since it was mapped.
long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The changes of state that touch the tape's memory: a program that frees a
// minute of recorded tape, a longer and a shorter tape while one is in use,
// and playing the new tape through for the first time. The audio thread
// orders, switches and hands back; the tape worker maps, commits and frees.
TEST_P(AudioThread, TapeChangesLeaveTheMemoryWorkToTheWorker) {
  PluginHarness engine(GetParam());
  AEffect* e = engine.effect().getAeffect();
  Blocks blocks(e, 512);
  long faults = 0;
  auto switchTape = [&](auto change) {
    change();
    CountAllocations counter;
    const long before = PageFaults();
    int blocksBeforeTheSwitch = 0;
    do {
      blocks.Process(512);
      ++blocksBeforeTheSwitch;
      if (engine.effect().Engine().TapeOrderPending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (engine.effect().Engine().TapeOrderPending() && blocksBeforeTheSwitch < 10000);
    // The first pass over the new tape: two seconds of recording.
    for (int block = 0; block < 172; ++block) blocks.Process(512);
    faults += PageFaults() - before;
    EXPECT_FALSE(engine.effect().Engine().TapeOrderPending());
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.frees(), 0);
    EXPECT_EQ(counter.maps(), 0);
    EXPECT_EQ(counter.locks(), 0);
  };
  for (int block = 0; block < 8; ++block) blocks.Process(512);  // warm up

  switchTape([&] { e->dispatcher(e, effSetProgram, 0, 3, nullptr, 0.0f); });  // "Looong Delay"
  EXPECT_EQ(engine.effect().Engine().TapeFrames(), 60 * 44100);
  switchTape([&] { e->dispatcher(e, effSetProgram, 0, 0, nullptr, 0.0f); });
  EXPECT_EQ(engine.effect().Engine().TapeFrames(), 10 * 44100);
  switchTape([&] { engine.Set(kMaxDelayTime, 120.0f); });
  EXPECT_EQ(engine.effect().Engine().TapeFrames(), 120 * 44100);
  switchTape([&] { engine.Set(kMaxDelayTime, 5.0f); });
  EXPECT_EQ(engine.effect().Engine().TapeFrames(), 5 * 44100);
#ifdef VELTRANE_COUNTS_MALLOC
  // Four first passes of two seconds would take hundreds of faults on
  // memory the audio thread had to commit itself.
  EXPECT_LE(faults, 8);
#endif
}

// A save and a restore of the bank while audio plays: the host's thread
// copies, compresses and decodes the tape; the audio thread publishes the
// tape's state after each block and switches to a restored tape at the
// start of one, handing the old to the tape worker.
TEST_P(AudioThread, SavingAndRestoringTheTapeLeaveTheWorkToTheHostsThread) {
  PluginHarness engine(GetParam());
  AEffect* e = engine.effect().getAeffect();
  engine.Set(kMasterFeedback, 100.0f);
  Blocks blocks(e, 64);
  for (int block = 0; block < 1400; ++block) blocks.Process(64);  // two seconds recorded
  auto getChunk = [e] {
    void* data = nullptr;
    const VstIntPtr size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
  };
  std::vector<uint8_t> chunk = getChunk();
  ASSERT_GT(chunk.size(), 100000u);

  std::atomic<bool> stop{false};
  long allocations = -1, frees = -1, maps = -1, locks = -1, blocksRun = 0;
  std::thread audio([&] {
    CountAllocations counter;
    while (!stop.load()) {
      blocks.Process(64);
      ++blocksRun;
    }
    allocations = counter.allocations();
    frees = counter.frees();
    maps = counter.maps();
    locks = counter.locks();
  });
  for (int round = 0; round < 4; ++round) {
    EXPECT_GT(getChunk().size(), 100000u);
    EXPECT_EQ(e->dispatcher(e, effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data(), 0.0f), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine.effect().Engine().RestorePending() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(engine.effect().Engine().RestorePending());
  }
  stop = true;
  audio.join();
  EXPECT_GT(blocksRun, 0);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(maps, 0);
  EXPECT_EQ(locks, 0);
}

// Clearing, freezing, reversing and stopping on a long tape: the clear wipes
// what was written and nothing else, and nothing on the way maps or faults
// in memory.
TEST_P(AudioThread, ClearFreezeAndReverseOnALongTape) {
  PluginHarness engine(GetParam());
  engine.Set(kMaxDelayTime, 600.0f);
  engine.AwaitTape();
  AEffect* e = engine.effect().getAeffect();
  Blocks blocks(e, 512);
  for (int block = 0; block < 100; ++block) blocks.Process(512);

  CountAllocations counter;
  const long before = PageFaults();
  engine.Set(kClearLoop, 1.0f);
  while (engine.effect().Engine().ClearRemaining() > 0 || engine.Get(kClearLoop) != 0.0f) {
    blocks.Process(512);
  }
  for (int block = 0; block < 100; ++block) blocks.Process(512);
  engine.Set(kFreezeLoop, 1.0f);
  for (int block = 0; block < 100; ++block) blocks.Process(512);
  engine.Set(kFreezeLoop, 0.0f);
  engine.Set(kPitchInertia, 0.0f);
  engine.Set(kReverse, 1.0f);
  for (int block = 0; block < 100; ++block) blocks.Process(333);
  engine.Set(kStop, 1.0f);
  for (int block = 0; block < 20; ++block) blocks.Process(64);
  const long faults = PageFaults() - before;
  EXPECT_EQ(counter.allocations(), 0);
  EXPECT_EQ(counter.frees(), 0);
  EXPECT_EQ(counter.maps(), 0);
  EXPECT_EQ(counter.locks(), 0);
#ifdef VELTRANE_COUNTS_MALLOC
  EXPECT_LE(faults, 8);
#else
  (void)faults;
#endif
}

// The plug-in's editor open in a host window with its render thread drawing,
// as the plug-in's entry point makes it, while the audio thread processes,
// automates every parameter (which the editor queues for its controls) and
// changes the program. The host's user-interface thread idles the editor
// meanwhile, so the queue is drained and the controls follow.
TEST_P(AudioThread, TheOpenEditorCostsNothing) {
  std::string why;
  auto driver = xtest::Driver::Open(&why);
  if (!driver) GTEST_SKIP() << why;
  // The default skin and its images from the source tree.
  setenv("VELTRANE_RESOURCES", VELTRANE_SOURCE_RESOURCES, 0);
  // Mesa's driver stays loaded once the view's connection closes, as in the
  // editor tests: what it keeps would otherwise show as leaks of an unknown
  // module in the sanitizer build.
  for (const char* driverPath : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"}) {
    if (dlopen(driverPath, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr) break;
  }
  RecordingHost host;
  auto effect = host.Create(GetParam());
  auto* view = new OdrkCrossDelayView(effect.get());
  view->PostConstructor(true, 0, 0);
  AEffect* e = effect->getAeffect();
  const uintptr_t window = driver->CreateHostWindow(0, 0, 1024, 512);
  ASSERT_EQ(1, e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(window), 0.0f));
  ASSERT_TRUE(view->GetManager()->RenderTaskExists());
  ASSERT_NE(nullptr, view->Waveform()) << "the default skin did not build the view";
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  Blocks blocks(e, 512);
  blocks.Process(512);

  // Rounds of automation and blocks, a program change every fourth; the
  // audio thread goes on until the render thread has drawn frames meanwhile.
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  int allocations = -1, frees = -1, maps = -1, locks = -1;
  std::thread audio([&] {
    CountAllocations counter;
    for (int round = 0; !stop.load() || round < 2 * kNumPrograms * 4; ++round) {
      if (round % 4 == 0) {
        e->dispatcher(e, effSetProgram, 0, (round / 4) % kNumPrograms, nullptr, 0.0f);
      }
      // "Max Delay Time" as well, but held to short tapes: a tape of minutes
      // ordered every round keeps the tape worker committing memory, which
      // on two cores starves the render thread this test needs drawing (the
      // automation test above sweeps its whole range).
      for (int id = 0; id < kNumParams; ++id) {
        e->setParameter(e, id, id == kMaxDelayTime ? (round % 2) / 100.0f : (round % 10) / 10.0f);
      }
      blocks.Process(512);
      blocks.Process(37);
      rounds.store(round + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    allocations = counter.allocations();
    frees = counter.frees();
    maps = counter.maps();
    locks = counter.locks();
  });
  const OD::Manager& manager = *view->GetManager();
  const uint64_t framesBefore = manager.FramesDrawn();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((manager.FramesDrawn() < framesBefore + 10 || rounds.load() < 100) &&
         std::chrono::steady_clock::now() < deadline) {
    e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const uint64_t framesDrawn = manager.FramesDrawn() - framesBefore;
  stop.store(true);
  audio.join();
  e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);

  EXPECT_GE(framesDrawn, 10u) << "the render thread did not draw while the audio ran";
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(maps, 0);
  EXPECT_EQ(locks, 0);
}

// LV2's run(): control ports the host moves, MIDI for the scripts (notes
// that switch the looper, controllers that write parameters) and the
// transport in the event sequence, blocks longer than the largest the host
// announced (cut into pieces), blocks of one frame and of none; the notify
// port telling the host of every take that ends; a new tape ordered from the
// host's worker.
TEST_P(AudioThread, Lv2RunAllocatesNothing) {
  std::map<std::string, LV2_URID> ids;
  LV2_URID_Map map{
      &ids, [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
        auto& known = *static_cast<std::map<std::string, LV2_URID>*>(handle);
        return known.emplace(uri, static_cast<LV2_URID>(known.size() + 1)).first->second;
      }};
  int32_t maxBlock = 512;
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock,
       map.map(map.handle, LV2_ATOM__Int), &maxBlock},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  // The host's worker: requests counted here, the work done after the
  // counting (as a host's worker thread would, off the audio thread).
  int workRequests = 0;
  LV2_Worker_Schedule schedule{&workRequests,
                               [](LV2_Worker_Schedule_Handle handle, uint32_t, const void*) {
                                 ++*static_cast<int*>(handle);
                                 return LV2_WORKER_SUCCESS;
                               }};
  const LV2_Feature mapFeature{LV2_URID__map, &map},
      optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)},
      workerFeature{LV2_WORKER__schedule, &schedule};
  const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &workerFeature, nullptr};
  const LV2_Descriptor* d = lv2plugin::Descriptor(GetParam());
  LV2_Handle h = d->instantiate(d, 48000.0, "", features);
  ASSERT_NE(h, nullptr);

  const int channels = lv2ports::Channels(GetParam());
  const uint32_t kFrames = 1500;  // more than the largest block
  std::vector<float> controls(kNumParams);
  for (int id = 0; id < kNumParams; ++id) {
    controls[id] = astParamInfos[id].defaultValue;
    d->connect_port(h, static_cast<uint32_t>(id), &controls[id]);
  }
  Channels in(channels), out(channels);
  for (int c = 0; c < channels; ++c) {
    in[c] = Noise(kFrames, 40 + c, 0.5f);
    out[c].resize(kFrames);
    d->connect_port(h, lv2ports::kFirstAudioIn + c, in[c].data());
    d->connect_port(h, lv2ports::FirstAudioOut(GetParam()) + c, out[c].data());
  }
  // The event sequence: made here, filled before each block (the host's
  // URIs are all mapped before the counting starts).
  std::vector<uint64_t> buffer(1024);
  auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, &map);
  const LV2_URID midiEvent = map.map(map.handle, LV2_MIDI__MidiEvent);
  const LV2_URID position = map.map(map.handle, LV2_TIME__Position);
  const LV2_URID bar = map.map(map.handle, LV2_TIME__bar),
                 barBeat = map.map(map.handle, LV2_TIME__barBeat),
                 beatsPerBar = map.map(map.handle, LV2_TIME__beatsPerBar),
                 beatUnit = map.map(map.handle, LV2_TIME__beatUnit),
                 tempo = map.map(map.handle, LV2_TIME__beatsPerMinute),
                 speed = map.map(map.handle, LV2_TIME__speed);
  auto fill = [&](int block, uint32_t frames) {
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer.data()),
                              buffer.size() * sizeof(uint64_t));
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_sequence_head(&forge, &frame, 0);
    if (block % 4 == 0) {
      lv2_atom_forge_frame_time(&forge, frames / 2);
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_object(&forge, &object, 0, position);
      lv2_atom_forge_key(&forge, bar);
      lv2_atom_forge_long(&forge, block);
      lv2_atom_forge_key(&forge, barBeat);
      lv2_atom_forge_float(&forge, 0.5f);
      lv2_atom_forge_key(&forge, beatsPerBar);
      lv2_atom_forge_float(&forge, 4.0f);
      lv2_atom_forge_key(&forge, beatUnit);
      lv2_atom_forge_int(&forge, 4);
      lv2_atom_forge_key(&forge, tempo);
      lv2_atom_forge_float(&forge, 100.0f + block);
      lv2_atom_forge_key(&forge, speed);
      lv2_atom_forge_float(&forge, 1.0f);
      lv2_atom_forge_pop(&forge, &object);
    }
    // Tap Record pressed and released, Freeze switched, controllers.
    const uint8_t messages[][3] = {{0x90, 48, 100},
                                   {0x80, 48, 0},
                                   {0x90, 52, 100},
                                   {0xB0, 13, static_cast<uint8_t>(block % 128)},
                                   {0xB0, 17, static_cast<uint8_t>((block * 7) % 128)}};
    const uint8_t* message = messages[block % 5];
    lv2_atom_forge_frame_time(&forge, frames > 0 ? frames - 1 : 0);
    lv2_atom_forge_atom(&forge, 3, midiEvent);
    lv2_atom_forge_write(&forge, message, 3);
    lv2_atom_forge_pop(&forge, &frame);
  };
  d->connect_port(h, lv2ports::kEvents, sequence);
  // The notify port, its capacity set before each block as a host does.
  std::vector<uint64_t> notifyBuffer(64);
  auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyBuffer.data());
  const LV2_URID chunk = map.map(map.handle, LV2_ATOM__Chunk);
  const LV2_URID stateChanged = map.map(map.handle, LV2_STATE__StateChanged);
  int changes = 0;
  auto notified = [&] {
    LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
      changes += object->body.otype == stateChanged;
    }
    notify->atom = {static_cast<uint32_t>(notifyBuffer.size() * 8 - sizeof(LV2_Atom)), chunk};
  };
  notify->atom = {static_cast<uint32_t>(notifyBuffer.size() * 8 - sizeof(LV2_Atom)), chunk};
  d->connect_port(h, lv2ports::NotifyPort(GetParam()), notify);
  d->activate(h);
  fill(0, 512);
  d->run(h, 512);
  notified();

  // A save and a restore between two blocks, as the host's main thread
  // makes them (not counted): the blocks after take the restored tape from
  // its slot and the ports as a restore leaves them. The tape goes to a
  // file of a folder of the test's, its name kept in memory.
  char folderName[] = "/tmp/veltrane-lv2-thread-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  static std::string folder;
  folder = folderName;
  LV2_State_Make_Path makePath{nullptr, [](LV2_State_Make_Path_Handle, const char* path) {
                                 return strdup((folder + "/" + path).c_str());
                               }};
  LV2_State_Map_Path mapPath{nullptr,
                             [](LV2_State_Map_Path_Handle, const char* absolute) {
                               return strdup(std::strrchr(absolute, '/') + 1);
                             },
                             [](LV2_State_Map_Path_Handle, const char* abstract) {
                               return strdup((folder + "/" + abstract).c_str());
                             }};
  const LV2_Feature makePathFeature{LV2_STATE__makePath, &makePath},
      mapPathFeature{LV2_STATE__mapPath, &mapPath};
  const LV2_Feature* pathFeatures[] = {&makePathFeature, &mapPathFeature, nullptr};
  static std::map<uint32_t, std::pair<uint32_t, std::string>> stored;  // key: type, value
  stored.clear();
  const auto* state =
      static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  ASSERT_NE(state, nullptr);
  auto saveAndRestore = [&] {
    const bool counting = tl_counting;
    tl_counting = false;
    state->save(
        h,
        [](LV2_State_Handle, uint32_t key, const void* value, size_t size, uint32_t type,
           uint32_t) {
          stored[key] = {type, std::string(static_cast<const char*>(value), size)};
          return LV2_STATE_SUCCESS;
        },
        nullptr, 0, pathFeatures);
    state->restore(
        h,
        [](LV2_State_Handle, uint32_t key, size_t* size, uint32_t* type,
           uint32_t* flags) -> const void* {
          auto found = stored.find(key);
          if (found == stored.end()) return nullptr;
          *size = found->second.second.size();
          *type = found->second.first;
          *flags = 0;
          return found->second.second.data();
        },
        nullptr, 0, pathFeatures);
    tl_counting = counting;
  };

  CountAllocations counter;
  for (int block = 1; block < 200; ++block) {
    if (block == 120) saveAndRestore();
    const uint32_t frames = block % 10 == 0 ? 1 : block % 10 == 1 ? 0 : block % 2 ? kFrames : 333;
    controls[kDelayTime] = 0.5f + (block % 7) * 0.1f;
    controls[kFilterCutoff] = 200.0f + block;
    controls[kReverse] = static_cast<float>((block / 20) % 2);
    controls[kTapRecord] = static_cast<float>((block / 6) % 2);  // takes the host presses
    controls[kMaxDelayTime] = block < 150 ? 10.0f : 12.0f;
    fill(block, frames);
    d->run(h, frames);
    notified();
  }
  EXPECT_EQ(counter.allocations(), 0);
  EXPECT_EQ(counter.locks(), 0);
  EXPECT_EQ(counter.systemCalls(), 0) << counter.firstSystemCall();
  tl_counting = false;
  EXPECT_GT(changes, 10) << "every take that ends is told to the host";
  EXPECT_GE(workRequests, 1) << "the new tape is ordered from the host's worker";
  EXPECT_EQ(stored.size(), 1u) << "the tape was saved as a file and restored";
  std::filesystem::remove_all(folder);
  const auto* worker =
      static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
  ASSERT_NE(worker, nullptr);
  worker->work(h, nullptr, nullptr, 0, nullptr);
  d->deactivate(h);
  d->cleanup(h);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, AudioThread, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

#ifdef VELTRANE_COUNTS_MALLOC
TEST(AllocationCounter, SeesMallocMappingsAndLocks) {
  std::mutex mutex;
  CountAllocations counter;
  void* volatile p = std::malloc(16);
  std::free(p);
  TAUBuffer<float>::Free(TAUBuffer<float>::Make(4096));
  { std::lock_guard<std::mutex> guard(mutex); }
  EXPECT_EQ(counter.allocations(), 1);
  EXPECT_EQ(counter.frees(), 1);
  EXPECT_EQ(counter.maps(), 2);
  EXPECT_EQ(counter.locks(), 1);
}
#endif

}  // namespace

namespace {

constexpr int kBlocks = 40;

// Host MIDI reaches the scripts without the dispatch allocating (what a
// script itself does aside: this one only reads its arguments).
TEST(AudioThreadMidi, DispatchAllocatesNothing) {
  ScopedDataHomes homes;
  homes.AddScript(platform::Domain::User, "midi.lua",
                  "local sum = 0\n"
                  "requestAllCC(function(c, n, v) sum = sum + v end)\n"
                  "requestNoteOn(60, function(c, n, v) sum = sum + n print('note', n) end)\n"
                  "requestAllNRPN(function(c, n, v) sum = sum + n end)");
  RecordingHost host;
  auto effect = host.Create(false);
  AEffect* e = effect->getAeffect();
  VstMidiEvent events[4] = {};
  const uint8_t messages[4][3] = {{0xB0, 7, 100}, {0x90, 60, 90}, {0xB0, 6, 3}, {0xE0, 0, 64}};
  struct {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[4];
  } list{4, 0, {}};
  for (int i = 0; i < 4; ++i) {
    events[i].type = kVstMidiType;
    events[i].byteSize = sizeof(VstMidiEvent);
    for (int b = 0; b < 3; ++b) events[i].midiData[b] = static_cast<char>(messages[i][b]);
    list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
  }
  e->dispatcher(e, effProcessEvents, 0, 0, &list, 0.0f);  // warm up
  CountAllocations counter;
  for (int i = 0; i < 100; ++i) e->dispatcher(e, effProcessEvents, 0, 0, &list, 0.0f);
  EXPECT_EQ(counter.allocations(), 0);
  EXPECT_EQ(counter.frees(), 0);
  EXPECT_EQ(counter.locks(), 0);
  EXPECT_EQ(counter.systemCalls(), 0) << counter.firstSystemCall();  // print: to the report queue
  EXPECT_EQ(counter.wakes(), 0);
}

// Another thread in the scripts for longer than a block: a timer looping
// until its budget stops it, a call over OSC that loops until the test lets
// it go. Meanwhile the host sends MIDI every block to handlers that write a
// parameter and print; the audio thread queues it, never waits, and runs it
// at the first block after.
TEST(AudioThreadMidi, HostMidiWhileAnotherThreadIsInTheScripts) {
  struct Case {
    const char* name;
    bool overOsc;
  };
  for (const Case c : {Case{"a timer past its budget", false}, Case{"an OSC call", true}}) {
    SCOPED_TRACE(c.name);
    const int base = osctest::BasePort();
    ScopedConfigHome config;
    config.WritePreferenceFile("{\"OSC Base Port\": " + std::to_string(base) + "}");
    ScopedDataHomes homes;
    homes.AddScript(
        platform::Domain::User, "midi.lua",
        std::string("requestAllCC(function(c, n, v) setParameter('Pitch', v % 12) print('cc', v) "
                    "end)\n"
                    "function busy() setGUIBoolValue(0, true) while not getGUIBoolValue(1) do end "
                    "end\n") +
            (c.overOsc ? "" : "requestTimedCallback(0.01, function() busy() while true do end end)\n"));
    RecordingHost host;
    auto effect = host.Create(false);
    AEffect* e = effect->getAeffect();
    e->dispatcher(e, effSetBlockSize, 0, 64, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    Blocks blocks(e, 64);
    blocks.Process(64);
    std::atomic<uint8_t>* flags = effect->GetDataToGui()->scriptFlags;
    std::unique_ptr<UdpTransmitSocket> client;
    if (c.overOsc) {
      e->setParameter(e, kOscPortOffset, 0.91f);
      effect->RunHousekeeping();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (effect->Osc()->CurrentPort() != base + 91 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(effect->Osc()->CurrentPort(), base + 91);
      client = std::make_unique<UdpTransmitSocket>(IpEndpointName("127.0.0.1", base + 91));
      char buffer[256];
      osc::OutboundPacketStream p(buffer, sizeof buffer);
      p << osc::BeginMessage("/exec") << "busy" << osc::EndMessage;
      client->Send(p.Data(), p.Size());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (flags[0].load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(flags[0].load(), 1) << "the scripts were never busy";

    VstMidiEvent events[kBlocks] = {};
    struct {
      VstInt32 numEvents;
      VstIntPtr reserved;
      VstEvent* events[1];
    } lists[kBlocks] = {};
    for (int i = 0; i < kBlocks; ++i) {
      events[i].type = kVstMidiType;
      events[i].byteSize = sizeof(VstMidiEvent);
      events[i].midiData[0] = static_cast<char>(0xB0);
      events[i].midiData[1] = 1;
      events[i].midiData[2] = static_cast<char>(i);
      lists[i] = {1, 0, {reinterpret_cast<VstEvent*>(&events[i])}};
    }
    {
      CountAllocations counter;
      for (int i = 0; i < kBlocks; ++i) {
        e->dispatcher(e, effProcessEvents, 0, 0, &lists[i], 0.0f);
        blocks.Process(64);
      }
      flags[1].store(1);  // the OSC call may end now; the timer loops on until its budget ends it
      while (effect->ScriptHost()->QueuedMidiCount() > 0 &&
             std::chrono::steady_clock::now() < deadline) {
        blocks.Process(64);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      EXPECT_EQ(counter.allocations(), 0);
      EXPECT_EQ(counter.frees(), 0);
      EXPECT_EQ(counter.maps(), 0);
      EXPECT_EQ(counter.locks(), 0);
      EXPECT_EQ(counter.systemCalls(), 0) << counter.firstSystemCall();
      EXPECT_EQ(counter.wakes(), 0);
    }
    EXPECT_EQ(effect->ScriptHost()->QueuedMidiCount(), 0);
    EXPECT_EQ(effect->GetParameterValue(kPitch), static_cast<float>((kBlocks - 1) % 12));
  }
}

// Automation of parameters that OSC clients subscribed to: the changes are
// queued for the notification thread, which does all the sending.
TEST(AudioThreadOsc, NotifyingSubscribersAllocatesNothing) {
  const int base = osctest::BasePort();
  ScopedConfigHome config;
  config.WritePreferenceFile("{\"OSC Base Port\": " + std::to_string(base) + "}");
  RecordingHost host;
  auto effect = host.Create(false);
  AEffect* e = effect->getAeffect();
  e->setParameter(e, kOscPortOffset, 0.9f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (effect->Osc()->CurrentPort() != base + 90 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(effect->Osc()->CurrentPort(), base + 90);
  UdpTransmitSocket server(IpEndpointName("127.0.0.1", base + 90));
  for (int id = 0; id < kNumParams; ++id) {
    char buffer[256];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage("/registerUpdate") << id << "127.0.0.1:9" << "/changed"
      << osc::EndMessage;
    server.Send(p.Data(), p.Size());
  }
  while (effect->Osc()->RegistrationCount(kNumParams - 1) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(effect->Osc()->RegistrationCount(kNumParams - 1), 1u);

  // The automating thread is the one that processes.
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  Blocks blocks(e, 64);
  blocks.Process(64);
  CountAllocations counter;
  for (int round = 0; round < 20; ++round) {
    for (int id = 0; id < kNumParams; ++id) e->setParameter(e, id, (round % 10) / 10.0f);
  }
  EXPECT_EQ(counter.allocations(), 0);
  EXPECT_EQ(counter.locks(), 0);
}

}  // namespace
