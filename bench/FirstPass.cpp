#include "bench/FirstPass.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchRig.h"
#include "engine/FactoryPresets.h"

namespace bench {

namespace {

constexpr int kChildren = 5;
constexpr int kBlockSizes[] = {64, 512};
// The first second holds the heads' glide out from their start to the
// program's delays.
constexpr double kGlideSeconds = 1.0;
constexpr const char* kTag = "FIRSTPASS";

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// A lap of the tape, block by block: its cost per stereo frame, that of its
// first second alone, and the audio thread's page faults in it.
struct Lap {
  double nsPerFrame = 0, glideNsPerFrame = 0;
  long faults = 0;
};

Lap PlayLap(Rig& rig, long tapeFrames) {
  using Clock = std::chrono::steady_clock;
  const int frames = rig.blockFrames();
  const long glideBlocks = static_cast<long>(kGlideSeconds * kRate) / frames;
  const long blocks = tapeFrames / frames;
  Lap lap;
  const long faults = MinorFaults();
  const auto start = Clock::now();
  for (long b = 0; b < glideBlocks; ++b) rig.Block();
  const auto glided = Clock::now();
  for (long b = glideBlocks; b < blocks; ++b) rig.Block();
  const auto end = Clock::now();
  lap.faults = MinorFaults() - faults;
  lap.nsPerFrame = std::chrono::duration<double, std::nano>(end - start).count() /
                   static_cast<double>(blocks * frames);
  lap.glideNsPerFrame = std::chrono::duration<double, std::nano>(glided - start).count() /
                        static_cast<double>(glideBlocks * frames);
  return lap;
}

// A plug-in loaded with the program, its tape ready: blocks of no frames
// until a tape the program ordered is in use, as a host with nothing to
// play would send them.
bool Load(Rig& rig, int program) {
  if (!rig.ok()) return false;
  rig.host().SetProgram(program);
  static float silence[1];
  float* none[6] = {silence, silence, silence, silence, silence, silence};
  rig.host().ProcessReplacing(none, none, 0);  // the order goes out with a block
  while (rig.TapeOrderPending()) {
    usleep(1000);
    rig.host().ProcessReplacing(none, none, 0);
  }
  return true;
}

struct Row {
  int program, frames;
  Lap first, later, secondInstance;
};

}  // namespace

int RunFirstPassChild(const char* arguments) {
  int program = 0, frames = 512;
  if (std::sscanf(arguments, "%d,%d", &program, &frames) != 2) return 2;
  Rig rig(PluginPath(false), frames);
  if (!Load(rig, program)) return 1;
  const long tape = rig.TapeFrames();
  const Lap first = PlayLap(rig, tape);
  const Lap later = PlayLap(rig, tape);
  // A second instance in the now warm process: what is left is the
  // instance's own first pass, not the process's.
  Rig second(PluginPath(false), frames);
  if (!Load(second, program)) return 1;
  const Lap again = PlayLap(second, second.TapeFrames());
  std::printf("%s %f %f %ld %f %f %ld %f %f %ld\n", kTag, first.nsPerFrame, first.glideNsPerFrame,
              first.faults, later.nsPerFrame, later.glideNsPerFrame, later.faults, again.nsPerFrame,
              again.glideNsPerFrame, again.faults);
  return 0;
}

int RunFirstPassTable(const char* self) {
  std::vector<Row> rows;
  for (int program = 0; program < kNumPrograms; ++program) {
    for (int frames : kBlockSizes) {
      std::fprintf(stderr, "first pass, %s, %d frames\n", esPresets[program].name, frames);
      Row row{program, frames, {1e300, 1e300, 0}, {1e300, 1e300, 0}, {1e300, 1e300, 0}};
      for (int child = 0; child < kChildren; ++child) {
        const std::string command = std::string("'") + self +
                                    "' --first-pass-child=" + std::to_string(program) + "," +
                                    std::to_string(frames);
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return 1;
        char line[512];
        Lap first, later, again;
        bool found = false;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
          if (std::strncmp(line, kTag, std::strlen(kTag)) != 0) continue;
          found = std::sscanf(line + std::strlen(kTag), "%lf %lf %ld %lf %lf %ld %lf %lf %ld",
                              &first.nsPerFrame, &first.glideNsPerFrame, &first.faults,
                              &later.nsPerFrame, &later.glideNsPerFrame, &later.faults,
                              &again.nsPerFrame, &again.glideNsPerFrame, &again.faults) == 9;
        }
        if (pclose(pipe) != 0 || !found) {
          std::fprintf(stderr, "the child measuring it failed\n");
          return 1;
        }
        // The best of the children, each figure on its own; the faults of all.
        for (auto [best, lap] : {std::pair{&row.first, first}, std::pair{&row.later, later},
                                 std::pair{&row.secondInstance, again}}) {
          best->nsPerFrame = std::min(best->nsPerFrame, lap.nsPerFrame);
          best->glideNsPerFrame = std::min(best->glideNsPerFrame, lap.glideNsPerFrame);
          best->faults += lap.faults;
        }
      }
      rows.push_back(row);
    }
  }
  std::printf(
      "\nFirst pass of a plug-in just loaded in a fresh process, over its fresh tape, against "
      "a lap later;\nbest of %d processes; ns per stereo frame; the first second (the heads' "
      "glide) also alone;\na second instance loaded after in the same process; page faults of "
      "the audio thread in all %d\n\n",
      kChildren, kChildren);
  std::printf(
      "| Program | Frames | First lap | A lap later | Ratio | First second | A lap later | Ratio "
      "| Second instance's first lap | Ratio | Faults (first, later) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %ld, %ld |\n",
                esPresets[r.program].name, r.frames, r.first.nsPerFrame, r.later.nsPerFrame,
                r.first.nsPerFrame / r.later.nsPerFrame, r.first.glideNsPerFrame,
                r.later.glideNsPerFrame, r.first.glideNsPerFrame / r.later.glideNsPerFrame,
                r.secondInstance.nsPerFrame, r.secondInstance.nsPerFrame / r.later.nsPerFrame,
                r.first.faults, r.later.faults);
  }
  return 0;
}

}  // namespace bench
