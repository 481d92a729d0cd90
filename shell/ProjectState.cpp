// The state a host keeps in its project: programs as chunks, and the bank
// with the tape where it was written.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "shell/OdrkCrossDelay.h"
#include "shell/OdrkEditor.h"
#include "shell/Preferences.h"
#include "shell/StateChunk.h"

namespace {

constexpr size_t kMostChunkBytes = std::numeric_limits<VstInt32>::max();  // what the host can take

statechunk::Program ProgramState(const OdrkProgram& program) {
  statechunk::Program state;
  state.name = program.GetName();
  state.values.resize(kNumParams);
  for (int id = 0; id < kNumParams; ++id) state.values[id] = program.GetParameter(id);
  return state;
}

// A saved program's values into a program: values saved by another version
// beyond ours are dropped, ours it did not save keep their defaults, and a
// value that is no number keeps the default too. Returns how many were no
// number.
int LoadProgram(const statechunk::Program& state, OdrkProgram& program) {
  int broken = 0;
  for (int id = 0; id < kNumParams; ++id) {
    float value = astParamInfos[id].defaultValue;
    if (id < static_cast<int>(state.values.size())) {
      if (std::isfinite(state.values[id])) {
        value = ParameterValues::Held(id, state.values[id]);
      } else {
        ++broken;
      }
    }
    program.SetParameter(id, value);
  }
  program.SetName(state.name.c_str());
  return broken;
}

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", bytes / 1.0e6);
  return text;
}

}  // namespace

void OdrkCrossDelay::WriteNotice(const std::string& text) {
  std::fprintf(stderr, "Veltrane: %s\n", text.c_str());
  std::fflush(stderr);
}

void OdrkCrossDelay::StateNotice(const std::string& text) {
  WriteNotice(text);
  std::string banner = text;
  if (!banner.empty()) banner[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(banner[0])));
  PostNotice(banner);
}

VstInt32 OdrkCrossDelay::getChunk(void** data, bool isPreset) {
  std::vector<uint8_t>().swap(m_chunk);  // the last one is not needed twice over
  try {
    if (isPreset) {
      m_chunk = statechunk::WriteProgram(ProgramState(*CurrentProgram()));
    } else {
      SaveBank(m_chunk);
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out on the way (a long tape): the parameters at least.
    std::vector<uint8_t>().swap(m_chunk);
    StateNotice("there was not enough memory to save the tape; the parameters are saved.");
    std::vector<statechunk::Program> programs;
    for (int p = 0; p < kNumPrograms; ++p) programs.push_back(ProgramState(*Program(p)));
    std::string error;
    if (isPreset) {
      m_chunk = statechunk::WriteProgram(programs[getProgram()]);
    } else {
      statechunk::WriteBank(programs, static_cast<uint32_t>(getProgram()), {}, m_chunk, error);
    }
  }
  *data = m_chunk.data();
  return static_cast<VstInt32>(m_chunk.size());
}

namespace {

// The tape a restore handed to the audio thread, not yet taken by it: saved
// as it will play.
TapeSnapshot SnapshotOf(const RestoredTape& tape) {
  TapeSnapshot s;
  s.storage = tape.storage;
  s.frames = tape.frames;
  s.sampleRate = tape.sampleRate;
  s.requestSeconds = tape.requestSeconds;
  s.seconds = tape.seconds;
  s.regionFrames = (tape.frames + WrittenRegions::kRegions - 1) / WrittenRegions::kRegions;
  std::copy(std::begin(tape.written), std::end(tape.written), s.written);
  s.looper = tape.looper;
  return s;
}

// Releases a pinned tape however the save ends.
class PinnedTape {
 public:
  explicit PinnedTape(TapeEngine& engine) : m_engine(engine), m_snapshot(engine.PinTape()) {}
  ~PinnedTape() { m_engine.UnpinTape(); }
  const TapeSnapshot& snapshot() const { return m_snapshot; }

 private:
  TapeEngine& m_engine;
  TapeSnapshot m_snapshot;
};

}  // namespace

bool OdrkCrossDelay::SaveBank(std::vector<uint8_t>& chunk) {
  // A tape just restored goes to the audio thread at its next block; a save
  // before that block saves it from where it waits (which holds the audio
  // thread off it meanwhile).
  if (m_engine.RestorePending()) {
    bool saved = false;
    bool withTape = false;
    m_engine.ReadPendingRestore([&](const RestoredTape& pending) {
      withTape = SaveBankWith(SnapshotOf(pending), chunk);
      saved = true;
    });
    if (saved) return withTape;
  }
  const PinnedTape pinned(m_engine);
  return SaveBankWith(pinned.snapshot(), chunk);
}

bool OdrkCrossDelay::SaveBankWith(const TapeSnapshot& tape, std::vector<uint8_t>& chunk) {
  std::vector<statechunk::Program> programs;
  for (int p = 0; p < kNumPrograms; ++p) programs.push_back(ProgramState(*Program(p)));
  const uint32_t current = static_cast<uint32_t>(getProgram());

  const int32_t limitMinutes = KeepTapeMinutes();
  bool keep = tape.storage != nullptr && !tape.clearing && !tape.looper.blank && limitMinutes > 0;
  const double rawBytes = static_cast<double>(tape.WrittenFrames()) * kTapeChannels * sizeof(float);
  if (keep) {
    const double minutes = tape.WrittenFrames() / (tape.sampleRate * 60.0);
    if (minutes > limitMinutes) {
      keep = false;
      if (!m_tapeLimitNoticed) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "the tape is not saved in the project: %.1f minutes of it are written "
                      "(%s before compression), more than the %d the preferences allow; the "
                      "parameters are saved. The limit is under Prefs.",
                      minutes, Megabytes(rawBytes).c_str(), limitMinutes);
        StateNotice(text);
        m_tapeLimitNoticed = true;
      }
    } else {
      m_tapeLimitNoticed = false;
    }
  }
  if (keep) {
    // The project reopens at rest: a take under way as it is saved is kept
    // as far as it went, and does not start again on opening.
    programs[current].values[kTapRecord] = 0.0f;
    programs[current].values[kTapTempo] = 0.0f;
  }
  statechunk::TapeToSave toSave;
  if (keep) {
    toSave.snapshot = &tape;
    toSave.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  }
  std::string error;
  if (!statechunk::WriteBank(programs, current, toSave, chunk, error)) {
    StateNotice(error + "; the parameters are saved without it.");
    keep = false;
  }
  if (chunk.size() > kMostChunkBytes) {
    keep = false;
    StateNotice("the tape is not saved in the project: compressed it takes " +
                Megabytes(static_cast<double>(chunk.size())) +
                ", more than a host can keep (2 GB); the parameters are saved. A lower limit "
                "under Prefs keeps this from happening.");
    statechunk::WriteBank(programs, current, {}, chunk, error);
  }
  return keep;
}

VstInt32 OdrkCrossDelay::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
  try {
    return RestoreChunk(data, byteSize);
  } catch (const std::bad_alloc&) {
    StateNotice("there was not enough memory to restore the state; the plug-in keeps what it "
                "restored so far.");
    return 0;
  }
}

VstInt32 OdrkCrossDelay::RestoreChunk(const void* data, VstInt32 byteSize) {
  statechunk::Contents contents;
  std::string error;
  if (byteSize <= 0 ||
      !statechunk::Parse(data, static_cast<size_t>(byteSize), contents, error)) {
    if (byteSize <= 0) error = "the state is empty";
    StateNotice("the state the host handed back is refused: " + error +
                ". The plug-in keeps its current settings.");
    return 0;
  }
  int broken = 0;
  if (contents.kind == statechunk::Kind::kProgram) {
    broken += LoadProgram(contents.programs[0], *CurrentProgram());
    setProgram(getProgram());  // the editor and the OSC server follow
  } else {
    const int count = std::min<int>(kNumPrograms, static_cast<int>(contents.programs.size()));
    for (int p = 0; p < count; ++p) broken += LoadProgram(contents.programs[p], *Program(p));
    setProgram(static_cast<VstInt32>(std::min<uint32_t>(contents.currentProgram, count - 1)));
  }
  if (broken > 0) {
    StateNotice("the restored state held " + std::to_string(broken) +
                " values that are no number; those parameters are at their defaults.");
  }
  if (!contents.tapeError.empty()) {
    StateNotice(contents.tapeError + ". The parameters are restored.");
  } else if (contents.hasTape && RestoreTape(contents.tape)) {
    // Switched off, the host may still change the rate before it switches
    // the plug-in on: the tape is then made again at the new one.
    if (!Processing()) {
      m_restoredChunk.assign(static_cast<const uint8_t*>(data),
                             static_cast<const uint8_t*>(data) + byteSize);
      m_restoredAtRate = m_engine.SampleRate();
    }
  }
  RequestDisplayUpdate();
  if (!OnAudioThread() && TakeDisplayRequest()) updateDisplay();
  return 1;
}

bool OdrkCrossDelay::RestoreTape(const statechunk::Tape& tape) {
  statechunk::Target target;
  target.sampleRate = m_engine.SampleRate();
  target.requestSeconds = GetParameterValue(kMaxDelayTime);
  target.seconds = m_engine.TapeSeconds(target.requestSeconds);
  target.frames = m_engine.TapeFramesFor(target.seconds);
  auto restored = std::make_unique<RestoredTape>();
  std::string error;
  bool ok = false;
  try {
    ok = statechunk::Restore(tape, target, *restored, error);
  } catch (const std::bad_alloc&) {
    error = "there was not enough memory to restore the tape";
  }
  if (!ok) {
    StateNotice(error + "; the parameters are restored, the tape is not.");
    return false;
  }
  m_engine.RestoreTape(*restored, Processing());
  return true;
}
