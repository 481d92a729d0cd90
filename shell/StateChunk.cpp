/*
 * Turns the plug-in's programs, bank and recorded tape into one checksummed chunk of tagged
 * sections, and reads such a chunk back. Writer appends raw little-endian values and back-fills
 * section sizes, while Reader walks a bounded byte range and refuses to read past its end. Parse
 * checks the header and checksum, then dispatches each section to GetProgram or GetTape; a tape's
 * compressed segments are left pointing into the caller's bytes. Restore then decodes those
 * segments into new storage, resampling with libsamplerate when the target tape has another frame
 * count. WriteBank and Restore each spread per-segment codec work over threads with InParallel.
 */
#include "shell/StateChunk.h"

#include <samplerate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "engine/TapeEngine.h"
#include "shell/TapeCodec.h"

namespace statechunk {

namespace {

// Parse refuses any tape section whose channel count is not this value.
constexpr uint32_t kChannels = kTapeChannels;
// Cap on PROG sections and on a bank's declared program count, so a chunk cannot make Parse grow
// its program list without bound.
constexpr uint32_t kMaxPrograms = 1024;
// Cap on values in one program, checked before the values vector is resized.
constexpr uint32_t kMaxValues = 4096;

// Packs four characters with the first in the lowest byte, so a tag written by Put shows its
// letters in order in the chunk: Tag("PROG") puts 'P' at the first byte and 'G' at the fourth.
constexpr uint32_t Tag(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}
constexpr uint32_t kProgTag = Tag("PROG");
constexpr uint32_t kBankTag = Tag("BANK");
constexpr uint32_t kTapeTag = Tag("TAPE");

// ---- Bytes out ----

class Writer {
 public:
  // Only appends to `out`, which the caller owns and must keep alive while the Writer is used.
  explicit Writer(std::vector<uint8_t>& out) : m_out(out) {}
  template <typename T>
  void Put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);  // little-endian machines only (static_assert below)
    m_out.insert(m_out.end(), bytes, bytes + sizeof value);
  }
  void PutBytes(const void* data, size_t size) {
    const auto* begin = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), begin, begin + size);
  }
  // Always writes kNameBytes bytes, with at most kNameBytes - 1 of the name and zeros after, so
  // the last byte is zero; a 40-character name keeps its first 31 characters.
  void PutName(const std::string& name) {
    char bytes[kNameBytes] = {};
    std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), kNameBytes - 1));
    PutBytes(bytes, sizeof bytes);
  }
  // A section: its tag and a size filled in by End.
  size_t Begin(uint32_t tag) {
    Put(tag);
    Put(uint64_t{0});
    return m_out.size();
  }
  // Measures the body from `start` to the current end and stores that count over the placeholder
  // eight bytes before `start`. For example, a BANK body of two u32 values stores 8.
  void End(size_t start) {
    const uint64_t size = m_out.size() - start;
    std::memcpy(m_out.data() + start - sizeof size, &size, sizeof size);
  }
  size_t Size() const { return m_out.size(); }

 private:
  std::vector<uint8_t>& m_out;
};
static_assert(std::endian::native == std::endian::little, "the chunk is written as it lies in memory");

// The order and width of these Puts is the looper format, and GetLooper reads the same fields in
// the same order; booleans go out as one byte each, because GetBool rejects anything but 0 or 1.
void PutLooper(Writer& w, const LooperState& s) {
  w.Put(s.writePos);
  w.Put(s.tapeSpeed);
  w.Put(s.wetFade);
  w.Put(s.freeze);
  w.Put(s.freezePoint);
  w.Put(static_cast<uint8_t>(s.freezeRecordToPoint));
  w.Put(static_cast<uint8_t>(s.freezeSplice));
  w.Put(s.recordGain);
  w.Put(s.recordGainRate);
  for (const HeadState& h : s.heads) {
    w.Put(h.glidePosition);
    w.Put(h.glideVelocity);
    w.Put(h.fadeFrom);
    w.Put(h.fadeTo);
    w.Put(h.fade);
  }
  w.Put(s.pitchLfo[0]);
  w.Put(s.pitchLfo[1]);
  w.Put(s.filterLfoPhase);
  w.Put(s.envelope);
  w.Put(s.envelopeLevel);
  w.Put(s.inputLevel);
  w.Put(s.tempo);
  w.Put(static_cast<uint8_t>(s.tapTempoValid));
  w.Put(static_cast<uint8_t>(s.blank));
  // feedbackWrite is written before inputWrite; GetLooper reads them in that order.
  for (const tape::WriteMemory& m : {s.feedbackWrite, s.inputWrite}) {
    w.Put(m.prev[0]);
    w.Put(m.prev[1]);
    w.Put(m.skipCheck);
    w.Put(m.skipFill);
  }
  for (float x : s.filter.s) w.Put(x);
  for (float x : s.lowCut.s) w.Put(x);
  for (float x : s.highCut.s) w.Put(x);
  // Added within format 1: a reader that knows no more stops before it.
  w.Put(s.envelopeRamp.increment);
  w.Put(s.envelopeRamp.incrementStep);
  w.Put(s.envelopeRamp.count);
}

// Size field, the 32-byte name, then the values. The count is written first so GetProgram can
// check that enough bytes remain before it allocates.
void PutProgram(Writer& w, const Program& program) {
  const size_t section = w.Begin(kProgTag);
  w.Put(static_cast<uint32_t>(program.values.size()));
  w.PutName(program.name);
  for (float v : program.values) w.Put(v);
  w.End(section);
}

// The header, with the payload's size and checksum, over the bytes after it.
void FinishHeader(std::vector<uint8_t>& out, Kind kind) {
  std::vector<uint8_t> header;
  Writer w(header);
  w.PutBytes(kMagic, sizeof kMagic);
  w.Put(kVersion);
  w.Put(kVersion);  // the oldest reader: this version
  w.Put(static_cast<uint32_t>(kind));
  w.Put(kHeaderBytes);
  const uint64_t payload = out.size() - kHeaderBytes;
  w.Put(payload);
  w.Put(static_cast<uint32_t>(crc32_z(0, out.data() + kHeaderBytes, payload)));
  w.Put(uint32_t{0});
  std::memcpy(out.data(), header.data(), kHeaderBytes);
}

// ---- Bytes in ----

class Reader {
 public:
  // Reads from `data` without copying it; pointers from Take stay valid only as long as the
  // caller's bytes do.
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  template <typename T>
  bool Get(T& value) {
    if (Left() < sizeof value) return false;
    std::memcpy(&value, m_data + m_position, sizeof value);
    m_position += sizeof value;
    return true;
  }
  bool GetBool(bool& value) {
    uint8_t byte;
    if (!Get(byte) || byte > 1) return false;
    value = byte != 0;
    return true;
  }
  // Returns a pointer into the source rather than a copy, or null with no advance when fewer than
  // `size` bytes remain.
  const uint8_t* Take(size_t size) {
    if (Left() < size) return nullptr;
    const uint8_t* at = m_data + m_position;
    m_position += size;
    return at;
  }
  size_t Left() const { return m_size - m_position; }
  size_t Position() const { return m_position; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
};

bool Finite(double x) { return std::isfinite(x); }

// The looper's fields, each checked for sense against a tape of `frames`.
bool GetLooper(Reader& r, int32_t frames, LooperState& s, std::string& error) {
  const double length = frames;
  auto position = [&](double x) { return Finite(x) && x >= 0.0 && x <= length; };
  auto unit = [](float x) { return std::isfinite(x) && x >= 0.0f && x <= 1.0f; };
  bool ok = r.Get(s.writePos) && r.Get(s.tapeSpeed) && r.Get(s.wetFade) && r.Get(s.freeze) &&
            r.Get(s.freezePoint) && r.GetBool(s.freezeRecordToPoint) &&
            r.GetBool(s.freezeSplice) && r.Get(s.recordGain) && r.Get(s.recordGainRate);
  for (HeadState& h : s.heads) {
    ok = ok && r.Get(h.glidePosition) && r.Get(h.glideVelocity) && r.Get(h.fadeFrom) &&
         r.Get(h.fadeTo) && r.Get(h.fade);
  }
  ok = ok && r.Get(s.pitchLfo[0]) && r.Get(s.pitchLfo[1]) && r.Get(s.filterLfoPhase) &&
       r.Get(s.envelope) && r.Get(s.envelopeLevel) && r.Get(s.inputLevel) && r.Get(s.tempo) &&
       r.GetBool(s.tapTempoValid) && r.GetBool(s.blank);
  for (tape::WriteMemory* m : {&s.feedbackWrite, &s.inputWrite}) {
    ok = ok && r.Get(m->prev[0]) && r.Get(m->prev[1]) && r.Get(m->skipCheck) && r.Get(m->skipFill);
  }
  for (float& x : s.filter.s) ok = ok && r.Get(x);
  for (float& x : s.lowCut.s) ok = ok && r.Get(x);
  for (float& x : s.highCut.s) ok = ok && r.Get(x);
  // An envelope on its way; chunks saved before it was kept have it settled.
  if (ok && r.Left() > 0) {
    ok = r.Get(s.envelopeRamp.increment) && r.Get(s.envelopeRamp.incrementStep) &&
         r.Get(s.envelopeRamp.count);
  }
  if (!ok) {
    error = "its looper state is cut short or holds a value that is no yes or no";
    return false;
  }
  const char* bad = nullptr;
  // The checks run as a chain, so only the first bad field is named in the error.
  if (!position(s.writePos)) bad = "the write position";
  else if (!Finite(s.tapeSpeed) || std::fabs(s.tapeSpeed) > 64.0) bad = "the tape speed";
  else if (!unit(s.wetFade)) bad = "the wet fade";
  else if (s.freeze < 0 || s.freeze > static_cast<int32_t>(FreezeState::kFrozen)) bad = "the freeze";
  else if (!position(s.freezePoint)) bad = "the freeze point";
  else if (!unit(s.recordGain) || !std::isfinite(s.recordGainRate) || s.recordGainRate < 0.0f)
    bad = "the record fade";
  else if (!std::isfinite(s.pitchLfo[0]) || !std::isfinite(s.pitchLfo[1]) ||
           std::fabs(s.pitchLfo[0]) > 2.0f || std::fabs(s.pitchLfo[1]) > 2.0f ||
           !std::isfinite(s.filterLfoPhase))
    bad = "an LFO";
  else if (s.envelope < 0 || s.envelope >= kNumEnvelopeStages ||
           !(std::fabs(s.envelopeRamp.increment) <= 1.0f) ||
           !(std::fabs(s.envelopeRamp.incrementStep) <= 1.0f))
    bad = "the envelope";
  else if (!unit(s.envelopeLevel) || !unit(s.inputLevel)) bad = "a level";
  else if (!Finite(s.tempo) || s.tempo <= 0.0 || s.tempo > 100000.0) bad = "the tempo";
  auto signal = [](float x) { return std::isfinite(x) && std::fabs(x) < 1.0e6f; };
  for (const tape::WriteMemory& m : {s.feedbackWrite, s.inputWrite}) {
    // Accepts frame indices from -1 up to frames - 1.
    auto frame = [&](int32_t f) { return f >= -1 && f < frames; };
    if (bad == nullptr && (!signal(m.prev[0]) || !signal(m.prev[1]) || !frame(m.skipCheck) ||
                           !frame(m.skipFill))) {
      bad = "where the writes left off";
    }
  }
  if (bad == nullptr && (!std::all_of(std::begin(s.filter.s), std::end(s.filter.s), signal) ||
                         !std::all_of(std::begin(s.lowCut.s), std::end(s.lowCut.s), signal) ||
                         !std::all_of(std::begin(s.highCut.s), std::end(s.highCut.s), signal))) {
    bad = "a filter";
  }
  for (const HeadState& h : s.heads) {
    if (bad == nullptr && (!position(h.glidePosition) || !Finite(h.glideVelocity) ||
                           !position(h.fadeFrom) || !position(h.fadeTo) || !unit(h.fade))) {
      bad = "a read head";
    }
  }
  if (bad != nullptr) {
    error = std::string("its looper state is damaged (") + bad + ")";
    return false;
  }
  return true;
}

// A tape section's body. Its audio is not decoded here.
bool GetTape(Reader& r, Tape& tape, std::string& error) {
  uint32_t channels = 0;
  if (!r.Get(tape.sampleRate) || !r.Get(tape.frames) || !r.Get(channels) ||
      !r.Get(tape.requestSeconds) || !r.Get(tape.seconds)) {
    error = "it is cut short";
    return false;
  }
  if (!std::isfinite(tape.sampleRate) || tape.sampleRate < 1000.0f || tape.sampleRate > 1.0e6f) {
    error = "its sample rate makes no sense";
    return false;
  }
  if (channels != kChannels) {
    error = "it has " + std::to_string(channels) + " channels, not 2";
    return false;
  }
  if (!std::isfinite(tape.seconds) || !std::isfinite(tape.requestSeconds) || tape.seconds <= 0.0f ||
      tape.requestSeconds <= 0.0f || tape.frames <= 0 ||
      std::fabs(tape.frames - static_cast<double>(tape.seconds) * tape.sampleRate) > 2.0) {
    error = "its length makes no sense";
    return false;
  }
  uint32_t looperBytes = 0;
  if (!r.Get(looperBytes) || r.Left() < looperBytes) {
    error = "it is cut short";
    return false;
  }
  // Take cannot return null here, because Left was checked against looperBytes. The sub-reader
  // keeps GetLooper inside the block and lets it see whether optional trailing fields are there.
  Reader looper(r.Take(looperBytes), looperBytes);
  if (!GetLooper(looper, tape.frames, tape.looper, error)) return false;

  uint32_t runs = 0;
  // Each run is two i32 values, 8 bytes. Proving that `runs` entries fit before the resize is also
  // why the Gets in the loop below need no checks.
  if (!r.Get(runs) || r.Left() / 8 < runs) {
    error = "its list of written runs is cut short";
    return false;
  }
  tape.runs.resize(runs);
  int64_t end = 0;
  for (Tape::Run& run : tape.runs) {
    r.Get(run.first);
    r.Get(run.count);
    // Runs must be in ascending order, not overlap, be non-empty and end within the tape. The
    // comparison is written as first > frames - count so no sum can overflow; with 100 frames, a
    // run {90, 20} fails because 90 > 80.
    if (run.first < end || run.count <= 0 || run.first > tape.frames - run.count) {
      error = "its written runs overlap or leave the tape";
      return false;
    }
    end = int64_t{run.first} + run.count;
  }
  uint32_t segments = 0;
  // Each segment entry is an i32 frame count plus a u64 byte size, 12 bytes in all.
  if (!r.Get(segments) || r.Left() / 12 < segments) {
    error = "its list of audio segments is cut short";
    return false;
  }
  tape.segments.resize(segments);
  std::vector<uint64_t> bytes(segments);
  size_t run = 0;
  // The frames still unclaimed in the current run. Example: one run of 1,500,000 frames accepts
  // segments of 1,048,576 and 451,424, and the second one moves `run` past the end.
  int64_t leftInRun = tape.runs.empty() ? 0 : tape.runs[0].count;
  for (uint32_t i = 0; i < segments; ++i) {
    Tape::Segment& segment = tape.segments[i];
    r.Get(segment.frames);
    r.Get(bytes[i]);
    // Segments fill the runs in order and never span two.
    if (run >= tape.runs.size() || segment.frames <= 0 || segment.frames > kSegmentFrames ||
        segment.frames > leftInRun) {
      error = "its audio segments do not match its written runs";
      return false;
    }
    leftInRun -= segment.frames;
    if (leftInRun == 0 && ++run < tape.runs.size()) leftInRun = tape.runs[run].count;
  }
  // Every run must be filled exactly; zero runs with zero segments also passes.
  if (run != tape.runs.size()) {
    error = "its audio segments do not cover its written runs";
    return false;
  }
  // The audio streams follow the whole table in segment order, so each stream's size is checked
  // against the bytes left when its turn comes.
  for (uint32_t i = 0; i < segments; ++i) {
    if (bytes[i] > r.Left()) {
      error = "its audio is cut short";
      return false;
    }
    tape.segments[i].bytes = static_cast<size_t>(bytes[i]);
    tape.segments[i].data = r.Take(tape.segments[i].bytes);
  }
  return true;
}

// The name is read up to its first zero and never past kNameBytes - 1 bytes. The values are read
// only after the count is shown to fit in what remains of the section.
bool GetProgram(Reader& r, Program& program, std::string& error) {
  uint32_t count = 0;
  const uint8_t* name = nullptr;
  if (!r.Get(count) || count == 0 || count > kMaxValues || (name = r.Take(kNameBytes)) == nullptr ||
      r.Left() / sizeof(float) < count) {
    error = "a program is cut short or holds no values";
    return false;
  }
  program.name.assign(reinterpret_cast<const char*>(name),
                      strnlen(reinterpret_cast<const char*>(name), kNameBytes - 1));
  program.values.resize(count);
  for (float& v : program.values) r.Get(v);
  return true;
}

}  // namespace

// Resets `out` first, so a failed parse leaves no programs behind; a tape failure alone does not
// fail the parse.
bool Parse(const void* data, size_t size, Contents& out, std::string& error,
           ParseOptions options) {
  out = Contents{};
  Reader header(static_cast<const uint8_t*>(data), size);
  char magic[4];
  uint16_t version = 0, oldestReader = 0;
  uint32_t kind = 0, headerBytes = 0, crc = 0, zero = 0;
  uint64_t payload = 0;
  if (data == nullptr || size < sizeof magic) {
    error = "the state is empty or cut short";
    return false;
  }
  header.Get(magic);
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) {
    error = "the state is not Veltrane's (another plug-in's, or damaged)";
    return false;
  }
  if (!header.Get(version) || !header.Get(oldestReader) || !header.Get(kind) ||
      !header.Get(headerBytes) || !header.Get(payload) || !header.Get(crc) || !header.Get(zero)) {
    error = "the state is cut short in its header";
    return false;
  }
  // Only the oldest-reader field decides whether this code can read the chunk; a newer `version`
  // with an old enough oldest reader is read, and its unknown sections are skipped.
  if (oldestReader > kVersion) {
    error = "the state was saved by a newer Veltrane (format " + std::to_string(version) +
            "; this version reads format " + std::to_string(kVersion) + " and older)";
    return false;
  }
  if (kind != static_cast<uint32_t>(Kind::kProgram) && kind != static_cast<uint32_t>(Kind::kBank)) {
    error = "the state is of an unknown kind (" + std::to_string(kind) + ")";
    return false;
  }
  // A header larger than kHeaderBytes is accepted and its extra bytes are skipped, since the body
  // starts at `headerBytes`. The payload must then fill the rest of the buffer exactly.
  if (headerBytes < kHeaderBytes || headerBytes > size || payload != size - headerBytes) {
    error = "the state's size is not what its header says (" + std::to_string(size) +
            " bytes where the header asks for " +
            std::to_string(static_cast<unsigned long long>(headerBytes) + payload) + ")";
    return false;
  }
  const uint8_t* body = static_cast<const uint8_t*>(data) + headerBytes;
  if (options.verifyChecksum && crc32_z(0, body, payload) != crc) {
    error = "the state is damaged (its checksum does not match)";
    return false;
  }
  out.kind = static_cast<Kind>(kind);

  Reader r(body, payload);
  // A program chunk must hold exactly one PROG. A bank expects none until its BANK section sets
  // the count, so a bank with no BANK section fails the check at the end.
  uint32_t programsExpected = out.kind == Kind::kProgram ? 1 : 0;
  bool bankSeen = false;
  while (r.Left() > 0) {
    uint32_t tag = 0;
    uint64_t sectionSize = 0;
    if (!r.Get(tag) || !r.Get(sectionSize) || sectionSize > r.Left()) {
      error = "a section of the state is cut short";
      return false;
    }
    Reader section(r.Take(sectionSize), sectionSize);
    if (tag == kProgTag) {
      if (out.programs.size() >= kMaxPrograms) {
        error = "the state holds too many programs";
        return false;
      }
      Program program;
      if (!GetProgram(section, program, error)) return false;
      out.programs.push_back(std::move(program));
    } else if (tag == kBankTag && out.kind == Kind::kBank && !bankSeen) {
      bankSeen = true;
      if (!section.Get(programsExpected) || !section.Get(out.currentProgram) ||
          programsExpected == 0 || programsExpected > kMaxPrograms ||
          out.currentProgram >= programsExpected) {
        error = "the bank's program count or current program makes no sense";
        return false;
      }
    } else if (tag == kTapeTag && out.kind == Kind::kBank && !out.hasTape &&
               out.tapeError.empty()) {
      // A tape that cannot be taken leaves the programs good.
      if (GetTape(section, out.tape, out.tapeError)) {
        out.hasTape = true;
      } else {
        out.tape = Tape{};
        out.tapeError = "the saved tape is refused: " + out.tapeError;
      }
    }
    // Anything else is from a later version: skipped.
  }
  // Programs may come before or after the BANK section, since only the final count is compared.
  if (out.programs.size() != programsExpected) {
    error = "the state holds " + std::to_string(out.programs.size()) + " programs where " +
            (bankSeen || out.kind == Kind::kProgram ? std::to_string(programsExpected)
                                                     : std::string("a bank header")) +
            " were expected";
    return false;
  }
  return true;
}

// The vector starts with kHeaderBytes placeholder bytes, which FinishHeader overwrites once the
// payload and its CRC are known.
std::vector<uint8_t> WriteProgram(const Program& program) {
  std::vector<uint8_t> out(kHeaderBytes);
  Writer w(out);
  PutProgram(w, program);
  FinishHeader(out, Kind::kProgram);
  return out;
}

namespace {

// The written regions of a snapshot as runs of frames; regions next to each
// other make one run.
std::vector<Tape::Run> WrittenRuns(const TapeSnapshot& s) {
  std::vector<Tape::Run> runs;
  for (int r = 0; r < WrittenRegions::kRegions; ++r) {
    if (!s.RegionWritten(r)) continue;
    const int64_t begin = int64_t{r} * s.regionFrames;
    const int64_t end = std::min<int64_t>(begin + s.regionFrames, s.frames);
    if (end <= begin) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == begin) {
      runs.back().count += static_cast<int32_t>(end - begin);
    } else {
      runs.push_back({static_cast<int32_t>(begin), static_cast<int32_t>(end - begin)});
    }
  }
  return runs;
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads.
template <typename Work>
void InParallel(size_t count, int threads, Work&& work) {
  // Workers take indices from one shared counter, so each index runs exactly once. The calling
  // thread works as well, and every helper is joined before returning.
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::thread> pool;
  // Helper threads = min(threads - 1, count - 1), with threads below 1 treated as 1. For example,
  // threads 8 and count 3 give two helpers plus the caller; a count of 0 starts none.
  const size_t extra = std::min<size_t>(std::max(threads, 1) - 1, count > 0 ? count - 1 : 0);
  for (size_t t = 0; t < extra; ++t) pool.emplace_back(loop);
  loop();
  for (std::thread& t : pool) t.join();
}

}  // namespace

// Writes BANK, then every PROG, then an optional TAPE. Even when compression fails, the header is
// finished, so `out` is still a readable bank without the tape.
bool WriteBank(const std::vector<Program>& programs, uint32_t current, const TapeToSave& tape,
               std::vector<uint8_t>& out, std::string& error) {
  out.assign(kHeaderBytes, 0);
  Writer w(out);
  const size_t bank = w.Begin(kBankTag);
  w.Put(static_cast<uint32_t>(programs.size()));
  w.Put(current);
  w.End(bank);
  for (const Program& program : programs) PutProgram(w, program);

  bool ok = true;
  if (tape.snapshot != nullptr && tape.snapshot->storage != nullptr) {
    const TapeSnapshot& s = *tape.snapshot;
    const std::vector<Tape::Run> runs = WrittenRuns(s);
    std::vector<Tape::Segment> segments;
    std::vector<int32_t> firsts;  // each segment's first frame on the tape
    for (const Tape::Run& run : runs) {
      // Splits each run into segments of at most kSegmentFrames that stay within the run; a
      // 2,500,000-frame run gives 1,048,576, 1,048,576 and 402,848.
      for (int32_t done = 0; done < run.count; done += kSegmentFrames) {
        segments.push_back({std::min(kSegmentFrames, run.count - done), nullptr, 0});
        firsts.push_back(run.first + done);
      }
    }
    std::vector<std::vector<uint8_t>> streams(segments.size());
    std::vector<std::string> errors(segments.size());
    std::atomic<bool> failed{false};
    // Each worker writes only its own streams[i] and errors[i], so the lambda needs no lock; only
    // `failed` is shared.
    InParallel(segments.size(), tape.threads, [&](size_t i) {
      std::vector<float> frames(size_t{kChannels} * segments[i].frames);
      TapeEngine::CopyTapeFrames(s, firsts[i], segments[i].frames, frames.data());
      if (!tapecodec::Encode(frames.data(), segments[i].frames,
                             static_cast<int>(std::lround(s.sampleRate)), streams[i], errors[i])) {
        failed = true;
      }
    });
    if (failed) {
      // When several segments fail, the last non-empty message is the one reported.
      for (const std::string& e : errors) {
        if (!e.empty()) error = "the tape could not be compressed: " + e;
      }
      ok = false;
    } else {
      size_t audioBytes = 0;
      for (const std::vector<uint8_t>& stream : streams) audioBytes += stream.size();
      // Reserves the audio plus room for the table and fixed fields up front, so appending large
      // streams does not repeatedly regrow `out`.
      out.reserve(out.size() + audioBytes + 1024 + 20 * (runs.size() + segments.size()));
      const size_t section = w.Begin(kTapeTag);
      w.Put(s.sampleRate);
      w.Put(s.frames);
      w.Put(kChannels);
      w.Put(s.requestSeconds);
      w.Put(s.seconds);
      // The looper is written to its own buffer first so its byte count can be put in front of it;
      // that count is what lets a reader stop before fields it does not know.
      std::vector<uint8_t> looper;
      Writer lw(looper);
      PutLooper(lw, s.looper);
      w.Put(static_cast<uint32_t>(looper.size()));
      w.PutBytes(looper.data(), looper.size());
      w.Put(static_cast<uint32_t>(runs.size()));
      for (const Tape::Run& run : runs) {
        w.Put(run.first);
        w.Put(run.count);
      }
      w.Put(static_cast<uint32_t>(segments.size()));
      for (size_t i = 0; i < segments.size(); ++i) {
        w.Put(segments[i].frames);
        w.Put(static_cast<uint64_t>(streams[i].size()));
      }
      for (std::vector<uint8_t>& stream : streams) {
        w.PutBytes(stream.data(), stream.size());
        std::vector<uint8_t>().swap(stream);  // given back as it goes
      }
      w.End(section);
    }
  }
  FinishHeader(out, Kind::kBank);
  return ok;
}

namespace {

// Where each segment's frames go on the saved tape.
std::vector<int32_t> SegmentFirsts(const Tape& tape) {
  std::vector<int32_t> firsts;
  size_t run = 0;
  int32_t offset = 0;
  for (const Tape::Segment& segment : tape.segments) {
    firsts.push_back(tape.runs[run].first + offset);
    offset += segment.frames;
    if (offset == tape.runs[run].count) {
      ++run;
      offset = 0;
    }
  }
  return firsts;
}

// Scales the looper's positions on a tape `ratio` times as long.
LooperState Scaled(const LooperState& s, double ratio, int32_t frames) {
  if (ratio == 1.0) return s;
  LooperState out = s;
  const double length = frames;
  auto at = [&](double x) { return std::clamp(x * ratio, 0.0, length); };
  // fmod folds a position equal to the full length back to frame 0.
  out.writePos = std::fmod(at(s.writePos), length);
  out.freezePoint = std::fmod(at(s.freezePoint), length);
  out.recordGainRate = static_cast<float>(s.recordGainRate / ratio);
  // Where the writes left off has no place on a resampled tape.
  out.feedbackWrite = out.inputWrite = tape::WriteMemory::Fresh();
  for (HeadState& h : out.heads) {
    h.glidePosition = at(h.glidePosition);
    h.glideVelocity *= ratio;
    h.fadeFrom = at(h.fadeFrom);
    h.fadeTo = at(h.fadeTo);
  }
  return out;
}

// Decodes the segments from `first` on that make one stretch of tape (a run,
// or two that meet across the tape's end), resamples them by `ratio` and
// writes them from `at` on, wrapping at the end of the target tape. Returns
// the frames written, or -1 with `error`.
int64_t ResampleStretch(const Tape& tape, size_t first, size_t count, double ratio, float* target,
                        int32_t targetFrames, int64_t at, std::string& error) {
  int srcError = 0;
  SRC_STATE* state = src_new(SRC_SINC_MEDIUM_QUALITY, kChannels, &srcError);
  if (state == nullptr) {
    error = std::string("the resampler could not start: ") + src_strerror(srcError);
    return -1;
  }
  constexpr int64_t kPiece = 8192;
  // The output holds one input piece times `ratio` plus 64 spare frames, so a whole piece fits in
  // one buffer.
  std::vector<float> in(kPiece * kChannels), out((static_cast<size_t>(kPiece * ratio) + 64) * kChannels);
  int64_t written = 0;
  bool ok = true;
  auto put = [&](const float* frames, long n) {
    for (long i = 0; i < n; ++i) {
      // Output wraps modulo targetFrames, so a stretch that starts near the end continues at frame
      // 0.
      const int64_t to = (at + written) % targetFrames;
      target[to * kChannels] = frames[i * kChannels];
      target[to * kChannels + 1] = frames[i * kChannels + 1];
      ++written;
    }
  };
  for (size_t s = first; ok && s < first + count; ++s) {
    const Tape::Segment& segment = tape.segments[s];
    tapecodec::Decoder decoder(segment.data, segment.bytes);
    if (!decoder.Open(segment.frames, error)) {
      ok = false;
      break;
    }
    const bool lastSegment = s + 1 == first + count;
    int64_t left = segment.frames;
    while (ok) {
      const int64_t n = decoder.Read(in.data(), std::min(kPiece, left));
      left -= n;
      SRC_DATA data{};
      data.data_in = in.data();
      data.input_frames = static_cast<long>(n);
      data.data_out = out.data();
      data.output_frames = static_cast<long>(out.size() / kChannels);
      data.src_ratio = ratio;
      data.end_of_input = lastSegment && left == 0;
      // Feed until the piece is used up (and, at the end, until drained).
      do {
        if ((srcError = src_process(state, &data)) != 0) {
          error = std::string("the resampler failed: ") + src_strerror(srcError);
          ok = false;
          break;
        }
        put(out.data(), data.output_frames_gen);
        data.data_in += data.input_frames_used * kChannels;
        data.input_frames -= data.input_frames_used;
      } while (data.input_frames > 0 || (data.end_of_input && data.output_frames_gen > 0));
      // Also stops when the decoder yields no frames, so a short stream cannot make this loop
      // spin.
      if (n == 0 || left == 0) break;
    }
    if (ok && decoder.Failed(error)) ok = false;
  }
  src_delete(state);
  return ok ? written : -1;
}

}  // namespace

// Same frame counts are decoded directly into place in parallel; other counts are resampled run by
// run. The storage belongs to `out` only on success.
bool Restore(const Tape& tape, const Target& target, RestoredTape& out, std::string& error) {
  // The tape keeps its length in time; at another rate it has another
  // number of frames, within a frame or two of rounding.
  const double expected = static_cast<double>(tape.frames) * target.sampleRate / tape.sampleRate;
  // Allowed slack is two frames plus a millionth of the target. Example: 441000 frames at 44100
  // Hz, restored at 48000 Hz, expect 480000 target frames.
  if (std::fabs(expected - target.frames) > 2.0 + 1e-6 * target.frames) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "the saved tape is %.2f s long, but \"Max Delay Time\" %.2f s makes a tape of "
                  "%.2f s here",
                  tape.frames / tape.sampleRate, target.requestSeconds,
                  target.frames / target.sampleRate);
    error = text;
    return false;
  }
  TAUBuffer<float>::Storage* storage =
      TAUBuffer<float>::Make(static_cast<size_t>(target.frames) * kChannels);
  if (storage == nullptr) {
    error = "there is not enough memory for the tape";
    return false;
  }
  // Freed on every way out but success (memory for the work below may run out).
  std::unique_ptr<TAUBuffer<float>::Storage, void (*)(TAUBuffer<float>::Storage*)> holder(
      storage, &TAUBuffer<float>::Free);
  float* data = storage->data;
  const double ratio = static_cast<double>(target.frames) / tape.frames;
  const std::vector<int32_t> firsts = SegmentFirsts(tape);
  WrittenRegions written;
  written.Reset(target.frames);
  bool ok = true;
  // With equal frame counts each segment decodes straight to its own first frame, and segments
  // never overlap, so the workers need no lock.
  if (target.frames == tape.frames) {
    std::vector<std::string> errors(tape.segments.size());
    std::atomic<bool> failed{false};
    InParallel(tape.segments.size(), static_cast<int>(std::thread::hardware_concurrency()),
               [&](size_t i) {
                 const Tape::Segment& segment = tape.segments[i];
                 if (!tapecodec::Decode(segment.data, segment.bytes, segment.frames,
                                        data + size_t{kChannels} * firsts[i], errors[i])) {
                   failed = true;
                 }
               });
    for (const std::string& e : errors) {
      if (!e.empty()) error = e;
    }
    ok = !failed;
    for (const Tape::Run& run : tape.runs) written.MarkFramesExactly(run.first, run.count);
  } else {
    // Each run is resampled as one stretch, except that the last and the
    // first, when they meet across the tape's end, are one stretch.
    std::vector<size_t> runFirstSegment(tape.runs.size()), runSegments(tape.runs.size());
    size_t segment = 0;
    for (size_t r = 0; r < tape.runs.size(); ++r) {
      runFirstSegment[r] = segment;
      // Counts each run's segments by using up its frames; this works because Parse proved the
      // segments fill each run exactly.
      for (int32_t left = tape.runs[r].count; left > 0; left -= tape.segments[segment++].frames) {
        ++runSegments[r];
      }
    }
    auto stretch = [&](const Tape& source, size_t first, size_t count, int32_t firstFrame) {
      // The target start is the source start scaled and rounded, wrapped into the target tape.
      const int64_t at = std::llround(firstFrame * ratio) % target.frames;
      const int64_t n = ResampleStretch(source, first, count, ratio, data, target.frames, at, error);
      if (n < 0) return false;
      // A stretch long enough to fill the tape marks everything. Otherwise the span from `at` to
      // its wrapped end goes to MarkTravel.
      if (n >= target.frames) {
        written.MarkAll();
      } else if (n > 0) {
        written.MarkTravel(static_cast<double>(at), static_cast<double>((at + n) % target.frames),
                           false);
      }
      return true;
    };
    const size_t runs = tape.runs.size();
    // The runs wrap when the first starts at frame 0 and the last ends at the tape's end. For
    // example, {0, 100} and {500, 500} on a 1000-frame tape become one stretch from 500: the last
    // run's segments, then the first run's.
    const bool wraps = runs > 1 && tape.runs.front().first == 0 &&
                       tape.runs.back().first + tape.runs.back().count == tape.frames;
    if (wraps) {
      Tape joined;
      joined.segments.assign(tape.segments.begin() + runFirstSegment[runs - 1], tape.segments.end());
      joined.segments.insert(joined.segments.end(), tape.segments.begin(),
                             tape.segments.begin() + runSegments[0]);
      ok = stretch(joined, 0, joined.segments.size(), tape.runs.back().first);
    }
    // When the runs wrap, the first and last runs were already done as the joined stretch, so this
    // loop covers only the runs between them.
    for (size_t r = wraps ? 1 : 0; ok && r + (wraps ? 1 : 0) < runs; ++r) {
      ok = stretch(tape, runFirstSegment[r], runSegments[r], tape.runs[r].first);
    }
  }
  // Returning here lets `holder` free the storage.
  if (!ok) {
    error = "the saved tape's audio is damaged: " + error;
    return false;
  }
  // Ownership of the storage passes to `out`; from here the holder no longer frees it.
  out.storage = holder.release();
  out.frames = target.frames;
  out.sampleRate = target.sampleRate;
  out.requestSeconds = target.requestSeconds;
  out.seconds = target.seconds;
  std::memcpy(out.written, written.Bits(), sizeof out.written);
  // The looper's positions are scaled by the same ratio as the audio, so they land on the same
  // material in the resampled tape.
  out.looper = Scaled(tape.looper, ratio, target.frames);
  TapeEngine::ScanWaveform(data, target.frames, out.waveform);
  return true;
}

}  // namespace statechunk
