#include "bench/BlockTimes.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRig.h"
#include "engine/ParamTable.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlockSizes[] = {64, 512};
constexpr int kPrograms = 12;
// Every case runs this often on a fresh plug-in. A virtual machine stalls a
// thread for milliseconds now and then, as the time stolen from it counts as
// its own; a long block the plug-in makes comes back in every run, so the
// best run's longest block is the plug-in's, and the longest of all runs is
// what the machine did.
constexpr int kRuns = 5;
// What a user has played before changing anything: on the tape, and resident.
constexpr double kRecordSeconds = 5.0;
// Paced blocks before a change, so that it meets the caches a host leaves.
constexpr double kLeadInSeconds = 0.5;
// How long the new state runs, timed, once the change is carried out.
constexpr double kAfterSeconds = 1.0;
// Blocks come at the host's pace for this long after a change, then back to
// back: a clear of an hour of tape lasts 112 s of audio.
constexpr double kPacedSeconds = 3.0;
// A change not carried out within this much audio is reported as such.
constexpr double kGiveUpSeconds = 150.0;
// The stretch of a new tape timed on its first pass and again a lap later.
constexpr double kFirstPassSeconds = 4.0;
// Any real-time priority puts the audio thread above every ordinary thread,
// the tape worker's included, as in a host; this is a middling one.
constexpr int kAudioPriority = 70;

double BudgetUs(int frames) {
  return frames / kRate * 1e6;
}
long BlocksFor(double seconds, int frames) {
  return std::lround(seconds * kRate / frames);
}

long ThreadPageFaults() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// While it lives, the calling thread runs as a host's audio thread does, in
// SCHED_FIFO, where the system allows it. Made after the plug-in is loaded:
// the threads a plug-in starts keep the priority of the thread that loads
// it, which in a host is an ordinary one.
class AudioThreadPriority {
 public:
  AudioThreadPriority() {
    pthread_getschedparam(pthread_self(), &m_policy, &m_param);
    sched_param fifo{};
    fifo.sched_priority = kAudioPriority;
    m_raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
  }
  ~AudioThreadPriority() {
    if (m_raised) pthread_setschedparam(pthread_self(), m_policy, &m_param);
  }
  AudioThreadPriority(const AudioThreadPriority&) = delete;
  AudioThreadPriority& operator=(const AudioThreadPriority&) = delete;
  bool raised() const { return m_raised; }

 private:
  int m_policy = SCHED_OTHER;
  sched_param m_param{};
  bool m_raised = false;
};

bool g_realTime = true;  // every measurement so far ran in SCHED_FIFO

struct Summary {
  size_t blocks = 0;
  double medianUs = 0, p999Us = 0;  // of all runs' blocks
  double maxUs = 0;                 // the longest block of all runs
  double bestRunMaxUs = 0;          // the longest block of the run whose longest is shortest
  double bestRunWorstAtMs = 0;      // when that block began, from the start of its run
  double meanNsPerFrame = 0;        // the median of the runs' means
};

// The wall-clock time of single calls, run after run. Room for every block
// is made and touched beforehand: the timer takes no page faults while
// blocks run.
class BlockTimer {
 public:
  explicit BlockTimer(size_t capacity) : m_wallUs(capacity) {}

  // The blocks timed from here on are another run.
  void StartRun() { m_runStarts.push_back(m_count); }

  void Block(Rig& rig) {
    const Clock::time_point start = Clock::now();
    rig.Block();
    const Clock::time_point end = Clock::now();
    if (m_count == m_wallUs.size()) return;  // full: keeps what came first
    m_wallUs[m_count] = std::chrono::duration<double, std::micro>(end - start).count();
    ++m_count;
    m_frames += rig.blockFrames();
  }
  // Forgets the blocks of the current run.
  void DropRun() { m_count = m_runStarts.empty() ? 0 : m_runStarts.back(); }

  Summary Summarise(int frames) const {
    Summary s;
    s.blocks = m_count;
    if (s.blocks == 0) return s;
    std::vector<double> sorted(m_wallUs.begin(), m_wallUs.begin() + m_count);
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: the smallest time that a share q of the blocks do not exceed.
    auto rank = [&](double q) {
      return sorted[std::min(sorted.size() - 1, static_cast<size_t>(std::ceil(q * s.blocks)) - 1)];
    };
    s.medianUs = rank(0.5);
    s.p999Us = rank(0.999);
    s.maxUs = sorted.back();
    std::vector<size_t> starts = m_runStarts.empty() ? std::vector<size_t>{0} : m_runStarts;
    starts.push_back(m_count);
    std::vector<double> means;
    s.bestRunMaxUs = std::numeric_limits<double>::infinity();
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
      const auto begin = m_wallUs.begin() + starts[r], end = m_wallUs.begin() + starts[r + 1];
      if (begin == end) continue;
      const auto longest = std::max_element(begin, end);
      if (*longest < s.bestRunMaxUs) {
        s.bestRunMaxUs = *longest;
        s.bestRunWorstAtMs = (longest - begin) * frames / kRate * 1e3;
      }
      means.push_back(std::accumulate(begin, end, 0.0) * 1e3 / ((end - begin) * frames));
    }
    std::sort(means.begin(), means.end());
    s.meanNsPerFrame = means[(means.size() - 1) / 2];
    return s;
  }

 private:
  std::vector<double> m_wallUs;
  std::vector<size_t> m_runStarts;
  size_t m_count = 0;
  long m_frames = 0;
};

// Sleeps until each block is due, as a host's audio callback comes once per
// block's worth of time; a pacer that has fallen a block behind (blocks ran
// back to back meanwhile) starts over.
class Pacer {
 public:
  explicit Pacer(int frames)
      : m_period(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(frames / kRate))),
        m_due(Clock::now()) {}
  void Wait() {
    std::this_thread::sleep_until(m_due);
    m_due += m_period;
    const Clock::time_point now = Clock::now();
    if (now > m_due + m_period) m_due = now;
  }

 private:
  Clock::duration m_period;
  Clock::time_point m_due;
};

void Play(Rig& rig, double seconds) {
  for (long b = BlocksFor(seconds, rig.blockFrames()); b > 0; --b) rig.Block();
}

// Plays blocks a millisecond apart until a tape ordered is switched to.
void AwaitTape(Rig& rig) {
  rig.Block();
  while (rig.TapeOrderPending()) {
    usleep(1000);
    rig.Block();
  }
}

// printf onto the end of a table.
__attribute__((format(printf, 2, 3))) void Add(std::string& table, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  table += line;
}

std::string Percent(double us, int frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", 100.0 * us / BudgetUs(frames));
  return text;
}

// The longest block of the best run, and of all runs where it differs.
std::string MaxCell(const Summary& s, int frames) {
  const std::string best = Percent(s.bestRunMaxUs, frames);
  const std::string all = Percent(s.maxUs, frames);
  return best == all ? best : best + " (" + all + ")";
}

// ---- Every factory program, steady ----

// Blocks timed per run: p99.9 over the runs is then the 60th (64 frames)
// or the 15th (512 frames) longest.
long SteadyBlocks(int frames) {
  return frames == 64 ? 20000 : 5000;
}

std::string ProgramsTable() {
  std::string table;
  struct Row {
    std::string name;
    Summary at[2];
  };
  std::vector<Row> rows;
  for (int program = 0; program < kPrograms; ++program) {
    Row row;
    for (int s = 0; s < 2; ++s) {
      const int frames = kBlockSizes[s];
      BlockTimer timer(kRuns * SteadyBlocks(frames));
      for (int run = 0; run < kRuns; ++run) {
        Rig rig(PluginPath(false), frames);
        if (!rig.ok()) return table;
        rig.host().SetProgram(program);
        row.name = rig.host().ProgramName();
        std::fprintf(stderr, "program %s, %d frames\n", row.name.c_str(), frames);
        AudioThreadPriority priority;
        g_realTime = g_realTime && priority.raised();
        AwaitTape(rig);
        Play(rig, 10.0);  // past the first glide
        timer.StartRun();
        for (long b = SteadyBlocks(frames); b > 0; --b) timer.Block(rig);
      }
      row.at[s] = timer.Summarise(frames);
    }
    rows.push_back(row);
  }
  Add(table,
      "\nSteady state, every factory program: single processReplacing calls back to back, "
      "%ld blocks of 64 frames and %ld of 512 per run, %d runs,\nas a share of the block's "
      "budget (64 frames: %.0f us, 512 frames: %.0f us). Max: the longest block of the best "
      "run (of all runs)\n\n",
      SteadyBlocks(64), SteadyBlocks(512), kRuns, BudgetUs(64), BudgetUs(512));
  Add(table,
      "| Program | 64: median | 64: p99.9 | 64: max | 512: median | 512: p99.9 | 512: max |\n");
  Add(table, "|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    Add(table, "| %s", r.name.c_str());
    for (int s = 0; s < 2; ++s) {
      const int frames = kBlockSizes[s];
      Add(table, " | %s | %s | %s", Percent(r.at[s].medianUs, frames).c_str(),
          Percent(r.at[s].p999Us, frames).c_str(), MaxCell(r.at[s], frames).c_str());
    }
    Add(table, " |\n");
  }
  return table;
}

// ---- Every change of state ----

struct Change {
  const char* name;
  std::function<void(Rig&)> before;  // the state changed from; a tape it orders is awaited
  std::function<void(Rig&)> change;
  bool carriedOut;  // waits for a tape or a clear, so "done after" means something
  // The change is the host's own work on its main thread (a save, a
  // restore), under way while the blocks are timed; carried out when done.
  bool onHostThread = false;
};

// Five minutes of tape, all of it written, as a project keeps it.
constexpr float kSavedTapeSeconds = 300.0f;
void RecordFiveMinutes(Rig& rig) {
  rig.SetReal(kMaxDelayTime, kSavedTapeSeconds);
  rig.SetReal(kMasterFeedback, 100.0f);
  AwaitTape(rig);
  Play(rig, kSavedTapeSeconds + 1.0);
}
// The bank chunk a save made, for the restore.
std::vector<uint8_t>& SavedBank() {
  static std::vector<uint8_t> bank;
  return bank;
}

const std::vector<Change>& Changes() {
  auto maxDelay = [](float seconds) {
    return [seconds](Rig& r) { r.SetReal(kMaxDelayTime, seconds); };
  };
  auto program = [](int index) { return [index](Rig& r) { r.host().SetProgram(index); }; };
  auto set = [](int id, float value) { return [id, value](Rig& r) { r.SetReal(id, value); }; };
  auto nothing = [](Rig&) {};
  static const std::vector<Change> changes = {
      {"none (Defaults, paced like the changes)", nothing, nothing, false},
      {"Max Delay Time 10 s → 60 s", nothing, maxDelay(60), true},
      {"Max Delay Time 60 s → 10 s", maxDelay(60), maxDelay(10), true},
      {"Max Delay Time 10 s → 3600 s", nothing, maxDelay(3600), true},
      {"Max Delay Time 3600 s → 10 s", maxDelay(3600), maxDelay(10), true},
      {"program Looong Delay (60 s) → Defaults (10 s)", program(3), program(0), true},
      {"Clear Loop, one-hour tape", maxDelay(3600), set(kClearLoop, 1), true},
      {"Reverse on", nothing, set(kReverse, 1), false},
      {"Reverse off", set(kReverse, 1), set(kReverse, 0), false},
      {"Freeze Loop on", nothing, set(kFreezeLoop, 1), false},
      {"Freeze Loop off", set(kFreezeLoop, 1), set(kFreezeLoop, 0), false},
      {"the host saves the project (5 min of tape)", RecordFiveMinutes,
       [](Rig& r) {
         const uint8_t* data = nullptr;
         const size_t size = r.host().GetChunk(true, &data);
         SavedBank().assign(data, data + size);
       },
       true, true},
      {"the host restores the project (5 min of tape)",
       [](Rig& r) {
         RecordFiveMinutes(r);
         const uint8_t* data = nullptr;
         const size_t size = r.host().GetChunk(true, &data);
         SavedBank().assign(data, data + size);
       },
       [](Rig& r) { r.host().SetChunk(true, SavedBank().data(), SavedBank().size()); }, true,
       true},
  };
  return changes;
}

struct ChangeResult {
  Summary summary;
  double doneAfterMs = 0;  // the longest of the runs; audio from the change until carried out
  bool done = true;        // in every run
  long pageFaults = 0;     // in all runs
};

// Records a few seconds in the state before, plays half a second at the
// host's pace, makes the change and times every block from there until it
// is carried out (the new tape switched to, the clear finished) and the new
// state has played a second.
ChangeResult RunChange(const Change& c, int frames) {
  ChangeResult result;
  const long paced = BlocksFor(kPacedSeconds, frames);
  const long after = BlocksFor(kAfterSeconds, frames);
  const long giveUp = BlocksFor(kGiveUpSeconds, frames);
  BlockTimer timer(kRuns * giveUp);
  for (int run = 0; run < kRuns; ++run) {
    Rig rig(PluginPath(false), frames);
    if (!rig.ok()) return result;
    AudioThreadPriority priority;
    g_realTime = g_realTime && priority.raised();
    c.before(rig);
    AwaitTape(rig);
    Play(rig, kRecordSeconds);
    Pacer pacer(frames);
    for (long b = BlocksFor(kLeadInSeconds, frames); b > 0; --b) {
      pacer.Wait();
      rig.Block();
    }
    const long faults = ThreadPageFaults();
    std::atomic<bool> hostDone{!c.onHostThread};
    std::thread host;
    if (c.onHostThread) {
      host = std::thread([&] {
        c.change(rig);
        hostDone = true;
      });
    } else {
      c.change(rig);
    }
    timer.StartRun();
    long doneAt = -1;
    for (long b = 0; b < giveUp; ++b) {
      // The host's work runs at the host's pace throughout.
      if (b < paced || c.onHostThread || (doneAt >= 0 && b > doneAt)) pacer.Wait();
      timer.Block(rig);
      if (doneAt < 0 && hostDone && !rig.TapeOrderPending() && rig.ClearRemaining() == 0) {
        doneAt = b;
      }
      if (doneAt >= 0 && b >= doneAt + after) break;
    }
    if (host.joinable()) host.join();
    result.pageFaults += ThreadPageFaults() - faults;
    if (doneAt < 0) result.done = false;
    result.doneAfterMs = std::max(result.doneAfterMs, (doneAt + 1) * frames / kRate * 1e3);
  }
  result.summary = timer.Summarise(frames);
  return result;
}

// The changes a user makes while it plays, or (hostThread) the host's saves
// and restores of its project.
std::string ChangesTable(bool hostThread) {
  std::string table;
  struct Row {
    const Change* change;
    ChangeResult at[2];
  };
  std::vector<Row> rows;
  for (const Change& c : Changes()) {
    if (c.onHostThread != hostThread) continue;
    Row row{&c, {}};
    for (int s = 0; s < 2; ++s) {
      std::fprintf(stderr, "%s, %d frames\n", c.name, kBlockSizes[s]);
      row.at[s] = RunChange(c, kBlockSizes[s]);
    }
    rows.push_back(row);
  }
  Add(table,
      "\nChanges of state, %d runs each: every block from the change until it is carried out "
      "and the new state has played %.0f s, at the\nhost's pace (back to back from %.0f s "
      "after the change until carried out); as a share of the block's budget. Max: the\n"
      "longest block of the best run (of all runs), in us and as a share; \"at\": when it "
      "began after the change. Faults: the\naudio thread's page faults in all runs.\n\n",
      kRuns, kAfterSeconds, kPacedSeconds);
  Add(table, "| Change | Frames | Done after | Median | p99.9 | Max (us) | Max | at | Faults |\n");
  Add(table, "|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    for (int s = 0; s < 2; ++s) {
      const int frames = kBlockSizes[s];
      const ChangeResult& x = r.at[s];
      char done[32] = "—";
      if (r.change->carriedOut) {
        if (!x.done) {
          std::snprintf(done, sizeof done, "not in %.0f s", kGiveUpSeconds);
        } else {
          std::snprintf(done, sizeof done, "%.0f ms", x.doneAfterMs);
        }
      }
      Add(table, "| %s | %d | %s | %s | %s | %.0f (%.0f) | %s | %.0f ms | %ld |\n",
          s == 0 ? r.change->name : "", frames, done, Percent(x.summary.medianUs, frames).c_str(),
          Percent(x.summary.p999Us, frames).c_str(), x.summary.bestRunMaxUs, x.summary.maxUs,
          MaxCell(x.summary, frames).c_str(), x.summary.bestRunWorstAtMs, x.pageFaults);
    }
  }
  return table;
}

// ---- The first pass over a new tape ----

struct FirstPass {
  Summary first, walked;
};

// Switches to a new tape, times the first stretch of it block by block, plays
// on round the tape and times the same stretch again, all back to back.
FirstPass RunFirstPass(float tapeSeconds, int frames) {
  FirstPass result;
  const long stretch = BlocksFor(kFirstPassSeconds, frames);
  BlockTimer first(kRuns * stretch), walked(kRuns * stretch);
  for (int run = 0; run < kRuns; ++run) {
    Rig rig(PluginPath(false), frames);
    if (!rig.ok()) return result;
    AudioThreadPriority priority;
    g_realTime = g_realTime && priority.raised();
    AwaitTape(rig);
    Play(rig, kRecordSeconds);
    rig.SetReal(kMaxDelayTime, tapeSeconds);
    rig.Block();  // orders the tape
    first.StartRun();
    do {  // keeps only the block that switched, the first on the new tape
      first.DropRun();
      usleep(1000);
      first.Block(rig);
    } while (rig.TapeOrderPending());
    for (long b = 1; b < stretch; ++b) first.Block(rig);
    // Round the tape to where the stretch began, within a block.
    for (long played = stretch * frames; played < rig.TapeFrames(); played += frames) rig.Block();
    walked.StartRun();
    for (long b = 0; b < stretch; ++b) walked.Block(rig);
  }
  result.first = first.Summarise(frames);
  result.walked = walked.Summarise(frames);
  return result;
}

std::string FirstPassTable() {
  std::string table;
  struct Row {
    float seconds;
    int frames;
    FirstPass pass;
  };
  std::vector<Row> rows;
  for (float seconds : {60.0f, 3600.0f}) {
    for (int frames : kBlockSizes) {
      std::fprintf(stderr, "first pass, %.0f s tape, %d frames\n", seconds, frames);
      rows.push_back({seconds, frames, RunFirstPass(seconds, frames)});
    }
  }
  Add(table,
      "\nFirst pass over a new tape (Defaults), %d runs: the first %.0f s after the switch "
      "against the same stretch a lap later,\nblocks back to back; the cost per stereo frame "
      "of the median run; max as a share of the block's budget, best run (all runs)\n\n",
      kRuns, kFirstPassSeconds);
  Add(table,
      "| Tape | Frames | First pass (ns/frame) | A lap later (ns/frame) | Ratio | First pass: max "
      "| A lap later: max |\n");
  Add(table, "|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    Add(table, "| %.0f s | %d | %.2f | %.2f | %.2f | %s | %s |\n", r.seconds, r.frames,
        r.pass.first.meanNsPerFrame, r.pass.walked.meanNsPerFrame,
        r.pass.first.meanNsPerFrame / r.pass.walked.meanNsPerFrame,
        MaxCell(r.pass.first, r.frames).c_str(), MaxCell(r.pass.walked, r.frames).c_str());
  }
  return table;
}

}  // namespace

int RunBlockTimes(const std::string& sections) {
  auto wanted = [&](const std::string& name) {
    return sections.empty() || ("," + sections + ",").find("," + name + ",") != std::string::npos;
  };
  {
    Rig probe(PluginPath(false), 64);
    if (!probe.ok()) return 1;
  }
  // The plug-ins print a line as they load: the tables come after all of it.
  std::string tables;
  if (wanted("programs")) tables += ProgramsTable();
  if (wanted("changes")) tables += ChangesTable(false);
  if (wanted("saves")) tables += ChangesTable(true);
  if (wanted("first-pass")) tables += FirstPassTable();
  std::printf("\nThe audio thread ran %s.\n%s",
              g_realTime ? "in SCHED_FIFO, priority 70, as in a host"
                         : "at ordinary priority (the system refused SCHED_FIFO)",
              tables.c_str());
  return 0;
}

}  // namespace bench
