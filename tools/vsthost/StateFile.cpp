/*
 * Reads and writes VST preset (program) and bank files, and saves or loads a plug-in's state
 * through a PluginHost using them. Every field is a big-endian 32-bit integer, a float stored as
 * its bits, or a fixed-width name, and each structure starts with a seven-field header whose
 * byteSize counts the bytes after its own field. Reading runs a Parser over the file with its
 * known length, so every count or size is held against the bytes left before anything is allocated
 * or read, and each error names the file, the program inside a bank, and the field. Writing lays
 * out everything but a chunk's bytes in memory, checks the total against the signed 32-bit
 * byteSize, then writes a temporary file and renames it over the target. SaveState and LoadState
 * choose between the plug-in's own chunk and plain parameter values by effFlagsProgramChunks; for
 * banks they switch through the programs in turn and return to the selected one afterwards.
 */
#include "tools/vsthost/StateFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/vsthost/PluginHost.h"

namespace vsthost {

namespace {

// Four-character tags stored as big-endian integers: the outer chunk tag first, then the kind in
// fxMagic, which is a program of values, a bank of such programs, or a program or bank held as the
// plug-in's own chunk.
constexpr VstInt32 kChunkMagic = VstFourCC('C', 'c', 'n', 'K');
constexpr VstInt32 kProgramMagic = VstFourCC('F', 'x', 'C', 'k');
constexpr VstInt32 kBankMagic = VstFourCC('F', 'x', 'B', 'k');
constexpr VstInt32 kProgramChunkMagic = VstFourCC('F', 'P', 'C', 'h');
constexpr VstInt32 kBankChunkMagic = VstFourCC('F', 'B', 'C', 'h');

// The seven header fields; byteSize counts from the end of its own field.
constexpr uint64_t kHeaderBytes = 7 * 4;
// chunkMagic and byteSize take 8 bytes, so byteSize = total - 8; a header alone gives 28 - 8 = 20.
constexpr uint64_t kByteSizeEnd = 8;
// The bank's reserved area after its header; version 2 puts the current program in its first four
// bytes.
constexpr uint64_t kFutureBytes = 128;
// The smallest program a bank can hold: a header and a name, no parameters.
constexpr uint64_t kEmptyProgramBytes = kHeaderBytes + kStateNameBytes;
// byteSize and chunkSize are signed 32-bit fields.
constexpr uint64_t kMaxByteSize = INT32_MAX;

// unique_ptr calls its deleter only for a non-null pointer, so fclose never sees null.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool IsBank(StateKind kind) {
  return kind == StateKind::Bank || kind == StateKind::BankChunk;
}

bool IsChunk(StateKind kind) {
  return kind == StateKind::ProgramChunk || kind == StateKind::BankChunk;
}

// ---- Reading ----------------------------------------------------------------

// Reads a file front to back, knowing its length, so that every size a field
// claims is checked against what is really there before it is believed.
class Parser {
 public:
  // path is held by reference and must outlive the Parser; every Fail message goes into *error.
  // size is the file's length from fstat, and reading starts at offset 0.
  Parser(const std::string& path, FILE* file, uint64_t size, std::string* error)
      : m_path(path), m_file(file), m_size(size), m_error(error) {}

  // Cannot underflow: m_at grows only through Bytes, which checks count against left() first.
  uint64_t left() const { return m_size - m_at; }
  uint64_t at() const { return m_at; }
  uint64_t size() const { return m_size; }

  // Errors inside a bank's program say which program.
  void SetWhere(const std::string& where) { m_where = where; }

  // Always returns false so callers can return its result directly; m_where, when set, comes
  // between the path and the cause.
  bool Fail(const std::string& cause) {
    *m_error = m_path + ": " + m_where + cause;
    return false;
  }

  // The length check comes before fread, so a claimed size beyond the file fails without reading
  // anything; a short fread after it is a read error or an early end, told apart by ferror. A
  // count of 0 reads nothing.
  bool Bytes(void* data, uint64_t count, const std::string& field) {
    if (left() < count) {
      return Fail("truncated in the " + field + " field (the file ends at byte " +
                  std::to_string(m_size) + ")");
    }
    if (count > 0 && std::fread(data, 1, count, m_file) != count) {
      return Fail(std::string("cannot read the file: ") +
                  (std::ferror(m_file) ? std::strerror(errno) : "it ended early"));
    }
    m_at += count;
    return true;
  }

  // Big-endian: the bytes 00 00 01 02 give 258.
  bool Int(VstInt32* value, const std::string& field) {
    uint8_t bytes[4];
    if (!Bytes(bytes, sizeof bytes, field)) return false;
    *value = static_cast<VstInt32>((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                   (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]});
    return true;
  }

  // The field has a fixed width; the name ends at the first zero byte, or at the field's end when
  // there is none.
  bool Name(std::string* name, const std::string& field) {
    char bytes[kStateNameBytes];
    if (!Bytes(bytes, sizeof bytes, field)) return false;
    *name = std::string(bytes, strnlen(bytes, sizeof bytes));
    return true;
  }

 private:
  const std::string& m_path;
  FILE* m_file;
  uint64_t m_size;
  uint64_t m_at = 0;
  std::string* m_error;
  std::string m_where;
};

// Only the fields used after reading; byteSize is checked inside ReadHeader and not kept.
struct Header {
  VstInt32 fxMagic = 0;
  VstInt32 version = 0;
  VstInt32 fxId = 0;
  VstInt32 fxVersion = 0;
  VstInt32 count = 0;
};

std::string MagicText(VstInt32 magic) {
  return PluginIdText(magic);
}

// The header up to and including the count; byteSize is held against the
// file once the header is whole, so that a header cut short names the field
// where it ends.
bool ReadHeader(Parser& parser, Header* header) {
  // Where this header begins: the file's start, or a program's position inside a bank.
  const uint64_t start = parser.at();
  VstInt32 magic = 0;
  // A file too short for the tag, or one with another tag, gets this one message, which replaces
  // any truncation message from Int.
  if (parser.left() < 4 || !parser.Int(&magic, "chunkMagic") || magic != kChunkMagic) {
    return parser.Fail("not a VST preset or bank file (no 'CcnK' header)");
  }
  VstInt32 byteSize = 0;
  if (!parser.Int(&byteSize, "byteSize") || !parser.Int(&header->fxMagic, "fxMagic")) return false;
  const VstInt32 kind = header->fxMagic;
  if (kind != kProgramMagic && kind != kBankMagic && kind != kProgramChunkMagic &&
      kind != kBankChunkMagic) {
    return parser.Fail("unknown kind " + MagicText(kind) +
                       " (not 'FxCk', 'FxBk', 'FPCh' or 'FBCh')");
  }
  const bool bank = kind == kBankMagic || kind == kBankChunkMagic;
  if (!parser.Int(&header->version, "version") || !parser.Int(&header->fxId, "fxID") ||
      !parser.Int(&header->fxVersion, "fxVersion") ||
      !parser.Int(&header->count, bank ? "numPrograms" : "numParams")) {
    return false;
  }
  if (header->version != 1 && header->version != 2) {
    return parser.Fail("format version " + std::to_string(header->version) +
                       " (this host reads versions 1 and 2)");
  }
  // The bytes in the file after this header's byteSize field. E.g. a 100-byte file with its header
  // at 0: after = 100 - 0 - 8 = 92, so byteSize may be 20 to 92. Inside a bank it is measured to
  // the end of the file.
  const uint64_t after = parser.size() - start - kByteSizeEnd;
  if (byteSize < 0 || static_cast<uint64_t>(byteSize) > after) {
    return parser.Fail("truncated: byteSize says " + std::to_string(byteSize) +
                       " bytes follow it, the file holds " + std::to_string(after));
  }
  // The five header fields after byteSize take 20 bytes.
  if (static_cast<uint64_t>(byteSize) < kHeaderBytes - kByteSizeEnd) {
    return parser.Fail("byteSize " + std::to_string(byteSize) + " is too small for the header");
  }
  return true;
}

// Each value is a float stored as its big-endian bits and must be finite and within 0..1; NaN and
// infinities fail isfinite.
bool ReadValues(Parser& parser, VstInt32 count, std::vector<float>* values) {
  if (count < 0) return parser.Fail("numParams is negative (" + std::to_string(count) + ")");
  // Done in 64 bits, so even INT32_MAX * 4 does not overflow, and it runs before resize, so a huge
  // count allocates nothing.
  if (static_cast<uint64_t>(count) * 4 > parser.left()) {
    return parser.Fail("numParams says " + std::to_string(count) + " parameters (" +
                       std::to_string(static_cast<uint64_t>(count) * 4) +
                       " bytes), the file holds " + std::to_string(parser.left()) +
                       " after the program name");
  }
  values->resize(static_cast<size_t>(count));
  for (VstInt32 i = 0; i < count; ++i) {
    VstInt32 bits = 0;
    if (!parser.Int(&bits, "parameter " + std::to_string(i))) return false;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value) || value < 0.0f || value > 1.0f) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", value);
      return parser.Fail("parameter " + std::to_string(i) + " is " + text + ", outside 0..1");
    }
    (*values)[static_cast<size_t>(i)] = value;
  }
  return true;
}

// chunkSize is signed; a negative size, or one beyond the bytes left, fails before resize
// allocates.
bool ReadChunk(Parser& parser, std::vector<uint8_t>* chunk) {
  VstInt32 size = 0;
  if (!parser.Int(&size, "chunkSize")) return false;
  if (size < 0) return parser.Fail("chunkSize is negative (" + std::to_string(size) + ")");
  if (static_cast<uint64_t>(size) > parser.left()) {
    return parser.Fail("truncated: chunkSize says " + std::to_string(size) +
                       " bytes, the file holds " + std::to_string(parser.left()) + " after it");
  }
  chunk->resize(static_cast<size_t>(size));
  return parser.Bytes(chunk->data(), chunk->size(), "chunk");
}

// future[128]; banks of version 2 keep their current program at its start.
bool ReadFuture(Parser& parser, const Header& header, int* currentProgram) {
  // All 128 bytes are consumed in either version; currentProgram is -1 for version 1, otherwise
  // whatever the first four bytes hold, a negative value included, for the caller to check.
  uint8_t future[kFutureBytes];
  if (!parser.Bytes(future, sizeof future, "future")) return false;
  *currentProgram = -1;
  if (header.version >= 2) {
    *currentProgram = static_cast<int>((uint32_t{future[0]} << 24) | (uint32_t{future[1]} << 16) |
                                       (uint32_t{future[2]} << 8) | uint32_t{future[3]});
  }
  return true;
}

// Reads bank.count programs after future[]; ReadFuture must already have set
// state->currentProgram.
bool ReadBankPrograms(Parser& parser, const Header& bank, StateFile* state) {
  if (bank.count < 0) {
    return parser.Fail("numPrograms is negative (" + std::to_string(bank.count) + ")");
  }
  // Each program needs at least a header and a name, so a count whose minimum exceeds the bytes
  // left is rejected before programs is resized.
  const uint64_t least = static_cast<uint64_t>(bank.count) * kEmptyProgramBytes;
  if (least > parser.left()) {
    return parser.Fail("numPrograms says " + std::to_string(bank.count) + " programs (at least " +
                       std::to_string(least) + " bytes), the file holds " +
                       std::to_string(parser.left()) + " after the bank header");
  }
  // A current program is checked only when the bank has programs; a negative one, or any in an
  // empty bank, becomes -1 below.
  if (bank.count > 0 && state->currentProgram >= bank.count) {
    return parser.Fail("currentProgram " + std::to_string(state->currentProgram) +
                       " is not one of the bank's " + std::to_string(bank.count) + " programs");
  }
  if (state->currentProgram < 0 || bank.count == 0) state->currentProgram = -1;
  state->programs.resize(static_cast<size_t>(bank.count));
  for (VstInt32 i = 0; i < bank.count; ++i) {
    // Every Fail inside this program's header, name or values is prefixed with its index.
    parser.SetWhere("program " + std::to_string(i) + ": ");
    Header header;
    ProgramValues& program = state->programs[static_cast<size_t>(i)];
    if (!ReadHeader(parser, &header)) return false;
    // Each program must be a values program for the bank's plug-in id, and every one must have
    // program 0's parameter count.
    if (header.fxMagic != kProgramMagic) {
      return parser.Fail("is " + MagicText(header.fxMagic) +
                         "; a bank of parameters holds only 'FxCk' programs");
    }
    if (header.fxId != bank.fxId) {
      return parser.Fail("made for plug-in " + PluginIdText(header.fxId) + ", the bank for " +
                         PluginIdText(bank.fxId));
    }
    if (!parser.Name(&program.name, "prgName") ||
        !ReadValues(parser, header.count, &program.values)) {
      return false;
    }
    if (i > 0 && program.values.size() != state->programs[0].values.size()) {
      return parser.Fail("has " + std::to_string(program.values.size()) +
                         " parameters, program 0 has " +
                         std::to_string(state->programs[0].values.size()));
    }
  }
  // Cleared so that later errors carry no program prefix.
  parser.SetWhere("");
  return true;
}

// ---- Writing ----------------------------------------------------------------

void PutInt(std::vector<uint8_t>& bytes, VstInt32 value) {
  // Most significant byte first, matching Parser::Int.
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
}

// The float's bit pattern goes out as an integer, the reverse of the memcpy in ReadValues.
void PutFloat(std::vector<uint8_t>& bytes, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutInt(bytes, static_cast<VstInt32>(bits));
}

// A name longer than kStateNameBytes - 1 is cut, so the field always ends in at least one zero
// byte.
void PutName(std::vector<uint8_t>& bytes, const std::string& name) {
  char field[kStateNameBytes] = {};
  name.copy(field, kStateNameBytes - 1);
  bytes.insert(bytes.end(), field, field + kStateNameBytes);
}

// total is the whole structure's size, chunkMagic and byteSize included; callers check that total
// - 8 fits the signed field before calling.
void PutHeader(std::vector<uint8_t>& bytes, uint64_t total, VstInt32 magic, VstInt32 version,
               const StateFile& state, VstInt32 count) {
  PutInt(bytes, kChunkMagic);
  PutInt(bytes, static_cast<VstInt32>(total - kByteSizeEnd));
  PutInt(bytes, magic);
  PutInt(bytes, version);
  PutInt(bytes, state.pluginId);
  PutInt(bytes, state.pluginVersion);
  PutInt(bytes, count);
}

// E.g. 10 parameters give kEmptyProgramBytes + 40.
uint64_t ProgramBytes(const ProgramValues& program) {
  return kEmptyProgramBytes + 4 * static_cast<uint64_t>(program.values.size());
}

// Programs are always written as version 1, inside a bank too.
void PutProgram(std::vector<uint8_t>& bytes, const StateFile& state, const ProgramValues& program) {
  PutHeader(bytes, ProgramBytes(program), kProgramMagic, 1, state,
            static_cast<VstInt32>(program.values.size()));
  PutName(bytes, program.name);
  for (float value : program.values) PutFloat(bytes, value);
}

// The bank's future[]: the current program first in version 2.
void PutFuture(std::vector<uint8_t>& bytes, const StateFile& state) {
  // Without a current program all 128 bytes stay zero; with one, its four bytes come first and the
  // rest is zero-filled.
  const size_t start = bytes.size();
  if (state.currentProgram >= 0) PutInt(bytes, state.currentProgram);
  bytes.resize(start + kFutureBytes, 0);
}

bool WriteAll(FILE* file, const uint8_t* data, size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

}  // namespace

// Four printable ASCII bytes give the quoted characters, most significant first; any other byte
// gives the decimal number. The test c < 0x20 || c > 0x7e rejects bytes of 0x80 and up whether
// char is signed or unsigned.
std::string PluginIdText(VstInt32 id) {
  const auto bits = static_cast<uint32_t>(id);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((bits >> shift) & 0xff);
    if (c < 0x20 || c > 0x7e) return std::to_string(id);
    text += c;
  }
  return "'" + text + "'";
}

// When the header fails, *state is left as it was; after the header it is reset and filled as far
// as parsing gets.
bool ReadStateFile(const std::string& path, StateFile* state, std::string* error) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  struct stat info {};
  // fileno runs only on an open file; the length from fstat bounds every read in Parser.
  if (file == nullptr || fstat(fileno(file.get()), &info) != 0) {
    *error = path + ": cannot open it: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  if (info.st_size == 0) {
    *error = path + ": the file is empty";
    return false;
  }
  Parser parser(path, file.get(), static_cast<uint64_t>(info.st_size), error);
  Header header;
  if (!ReadHeader(parser, &header)) return false;

  *state = StateFile{};
  state->pluginId = header.fxId;
  state->pluginVersion = header.fxVersion;
  switch (header.fxMagic) {
    case kProgramMagic: {
      state->kind = StateKind::Program;
      state->programs.resize(1);
      return parser.Name(&state->programs[0].name, "prgName") &&
             ReadValues(parser, header.count, &state->programs[0].values);
    }
    // chunkCount keeps the header's count, numParams or numPrograms, which a chunk file carries
    // but reading does not use.
    case kProgramChunkMagic:
      state->kind = StateKind::ProgramChunk;
      state->chunkCount = header.count;
      state->programs.resize(1);
      return parser.Name(&state->programs[0].name, "prgName") && ReadChunk(parser, &state->chunk);
    case kBankMagic:
      state->kind = StateKind::Bank;
      return ReadFuture(parser, header, &state->currentProgram) &&
             ReadBankPrograms(parser, header, state);
    case kBankChunkMagic:
      state->kind = StateKind::BankChunk;
      state->chunkCount = header.count;
      if (!ReadFuture(parser, header, &state->currentProgram)) return false;
      if (state->currentProgram < 0) state->currentProgram = -1;
      return ReadChunk(parser, &state->chunk);
    // ReadHeader accepts only the four kinds above, so a header it returned true for never gets
    // here.
    default:
      return parser.Fail("unknown kind " + MagicText(header.fxMagic));
  }
}

bool WriteStateFile(const std::string& path, const StateFile& state, std::string* error) {
  // The chunk comes from state.chunk; for kinds without a chunk its bytes are not written.
  return WriteStateFile(path, state, state.chunk.data(), state.chunk.size(), error);
}

bool WriteStateFile(const std::string& path, const StateFile& state, const uint8_t* chunk,
                    size_t chunkSize, std::string* error) {
  // Everything but the chunk's bytes is laid out here: a header, names and
  // parameter values, a few kilobytes at most.
  std::vector<uint8_t> head;
  uint64_t total = 0;
  const bool chunked = IsChunk(state.kind);
  // Version 2 only for a bank with a current program, which PutFuture then stores; program files
  // are version 1.
  const VstInt32 version = IsBank(state.kind) && state.currentProgram >= 0 ? 2 : 1;
  switch (state.kind) {
    case StateKind::Program: {
      if (state.programs.size() != 1) {
        *error = path + ": a program file holds one program, not " +
                 std::to_string(state.programs.size());
        return false;
      }
      total = ProgramBytes(state.programs[0]);
      // Laid out only when byteSize fits; otherwise the check after the switch reports the size.
      if (total - kByteSizeEnd <= kMaxByteSize) PutProgram(head, state, state.programs[0]);
      break;
    }
    case StateKind::Bank: {
      total = kHeaderBytes + kFutureBytes;
      for (const ProgramValues& program : state.programs) total += ProgramBytes(program);
      if (total - kByteSizeEnd > kMaxByteSize) break;
      PutHeader(head, total, kBankMagic, version, state,
                static_cast<VstInt32>(state.programs.size()));
      PutFuture(head, state);
      for (const ProgramValues& program : state.programs) PutProgram(head, state, program);
      break;
    }
    case StateKind::ProgramChunk:
      // Header, name, the chunkSize field and the bytes: a 100-byte chunk gives kEmptyProgramBytes
      // + 104.
      total = kEmptyProgramBytes + 4 + chunkSize;
      if (total - kByteSizeEnd > kMaxByteSize) break;
      PutHeader(head, total, kProgramChunkMagic, 1, state, state.chunkCount);
      PutName(head, state.programs.empty() ? std::string() : state.programs[0].name);
      PutInt(head, static_cast<VstInt32>(chunkSize));
      break;
    case StateKind::BankChunk:
      total = kHeaderBytes + kFutureBytes + 4 + chunkSize;
      if (total - kByteSizeEnd > kMaxByteSize) break;
      PutHeader(head, total, kBankChunkMagic, version, state, state.chunkCount);
      PutFuture(head, state);
      PutInt(head, static_cast<VstInt32>(chunkSize));
      break;
  }
  // Also catches a bank whose programs together pass INT32_MAX.
  if (total - kByteSizeEnd > kMaxByteSize) {
    *error = path + ": cannot be written: its " + std::to_string(total) +
             " bytes are more than the 2 GiB a preset or bank file can hold";
    return false;
  }

  // The file is written in full to path.tmp and then renamed over path, so path holds either the
  // old file or the whole new one; on any failure the temporary file is removed.
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *error = path + ": cannot write it: " + std::strerror(errno);
    return false;
  }
  bool written = WriteAll(file, head.data(), head.size());
  if (written && chunked) written = WriteAll(file, chunk, chunkSize);
  if (written) written = std::fflush(file) == 0;
  // errno from a failed write or flush, kept before fclose can change it; fclose's own errno
  // counts only when everything before it succeeded.
  int cause = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    written = false;
    cause = errno;
  }
  if (!written) {
    std::remove(temporary.c_str());
    *error = path + ": cannot write it: " + std::strerror(cause);
    return false;
  }
  return true;
}

// ---- Through the host -------------------------------------------------------

namespace {

// A negative NumParams counts as none.
ProgramValues CurrentValues(PluginHost& host) {
  ProgramValues program;
  program.name = host.ProgramName();
  program.values.resize(static_cast<size_t>(std::max(host.NumParams(), 0)));
  for (size_t i = 0; i < program.values.size(); ++i) {
    program.values[i] = host.GetParameter(static_cast<int>(i));
  }
  return program;
}

// Sets the values that differ from the plug-in's: after a program change,
// which some plug-ins answer by loading the program's own preset values.
void RestoreValues(PluginHost& host, const std::vector<float>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // Exact comparison: only values the program change actually altered are set again.
    if (host.GetParameter(static_cast<int>(i)) != values[i]) {
      host.SetParameter(static_cast<int>(i), values[i]);
    }
  }
}

void SetValues(PluginHost& host, const ProgramValues& program) {
  for (size_t i = 0; i < program.values.size(); ++i) {
    host.SetParameter(static_cast<int>(i), program.values[i]);
  }
  // Values first, then the current program's name.
  host.SetProgramName(program.name);
}

}  // namespace

bool SaveState(PluginHost& host, const std::string& path, bool bank, std::string* error) {
  if (host.effect() == nullptr) {
    *error = path + ": the plug-in is closed";
    return false;
  }
  StateFile state;
  state.pluginId = host.UniqueId();
  state.pluginVersion = host.effect()->version;
  // A chunk plug-in's state is written as its chunk for a program and for a bank; no parameter
  // values are read.
  if (host.HasChunks()) {
    state.kind = bank ? StateKind::BankChunk : StateKind::ProgramChunk;
    state.chunkCount = bank ? host.NumPrograms() : host.NumParams();
    if (bank) {
      // A negative current program is saved as 0; a plug-in without programs gets -1, and so a
      // version 1 file.
      state.currentProgram = host.NumPrograms() > 0 ? std::max(host.GetProgram(), 0) : -1;
    } else {
      state.programs.push_back({host.ProgramName(), {}});
    }
    const uint8_t* chunk = nullptr;
    // chunk points into the plug-in's memory and is written straight from there before any other
    // plug-in call.
    const size_t size = host.GetChunk(bank, &chunk);
    if (chunk == nullptr) {
      *error = path + ": the plug-in gave no state chunk";
      return false;
    }
    return WriteStateFile(path, state, chunk, size, error);
  }

  // Read before any program switch, so the selected program is saved with its unsaved edits.
  const ProgramValues current = CurrentValues(host);
  if (!bank) {
    state.kind = StateKind::Program;
    state.programs.push_back(current);
    return WriteStateFile(path, state, error);
  }
  state.kind = StateKind::Bank;
  const int count = std::max(host.NumPrograms(), 0);
  const int selected = host.GetProgram();
  // selected serves as a program index in the loop and when switching back, so it must lie inside
  // the bank.
  if (count > 0 && (selected < 0 || selected >= count)) {
    *error = path + ": the plug-in's current program " + std::to_string(selected) +
             " is not one of its " + std::to_string(count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (i == selected) {
      // As it is now, edits included.
      state.programs.push_back(current);
      continue;
    }
    // This changes the plug-in's current program; it is switched back after the loop.
    host.SetProgram(i);
    state.programs.push_back(CurrentValues(host));
  }
  if (count > 0) {
    host.SetProgram(selected);
    // Brings back edits that the program change may have replaced with the program's stored
    // values.
    RestoreValues(host, current.values);
    state.currentProgram = selected;
  }
  return WriteStateFile(path, state, error);
}

bool LoadState(PluginHost& host, const std::string& path, std::string* error) {
  StateFile state;
  // The file is parsed before the plug-in is checked, so a malformed file is reported even while
  // the plug-in is closed.
  if (!ReadStateFile(path, &state, error)) return false;
  if (host.effect() == nullptr) {
    *error = path + ": the plug-in is closed";
    return false;
  }
  if (state.pluginId != host.UniqueId()) {
    *error = path + ": made for another plug-in (id " + PluginIdText(state.pluginId) +
             ", this is " + PluginIdText(host.UniqueId()) + ")";
    return false;
  }
  const int numParams = host.NumParams();
  const int numPrograms = host.NumPrograms();
  switch (state.kind) {
    case StateKind::ProgramChunk:
    case StateKind::BankChunk: {
      const bool bank = state.kind == StateKind::BankChunk;
      if (!host.HasChunks()) {
        *error = path + ": holds the " + (bank ? "bank" : "program") +
                 " as the plug-in's own chunk, and this plug-in keeps no chunks";
        return false;
      }
      // The file's kind picks bank or program for effSetChunk; chunkCount is not compared with the
      // plug-in.
      if (!host.SetChunk(bank, state.chunk.data(), state.chunk.size())) {
        *error = path + ": the plug-in refused the state chunk";
        return false;
      }
      return true;
    }
    case StateKind::Program: {
      const ProgramValues& program = state.programs[0];
      // A count mismatch fails before any parameter changes.
      if (static_cast<int>(program.values.size()) != numParams) {
        *error = path + ": holds " + std::to_string(program.values.size()) +
                 " parameters, the plug-in has " + std::to_string(numParams);
        return false;
      }
      SetValues(host, program);
      return true;
    }
    case StateKind::Bank: {
      if (static_cast<int>(state.programs.size()) != numPrograms) {
        *error = path + ": holds a bank of " + std::to_string(state.programs.size()) +
                 " programs, the plug-in has " + std::to_string(numPrograms);
        return false;
      }
      // Checking program 0 covers them all: ReadBankPrograms gave every program program 0's count.
      if (numPrograms > 0 && static_cast<int>(state.programs[0].values.size()) != numParams) {
        *error = path + ": holds programs of " + std::to_string(state.programs[0].values.size()) +
                 " parameters, the plug-in has " + std::to_string(numParams);
        return false;
      }
      if (numPrograms == 0) return true;
      // Taken before the loop, so without a current program in the file, the one the plug-in had
      // before loading is selected again.
      const int selected = state.currentProgram >= 0 ? state.currentProgram : host.GetProgram();
      for (int i = 0; i < numPrograms; ++i) {
        // Each program is made current, then given its values and name.
        host.SetProgram(i);
        SetValues(host, state.programs[static_cast<size_t>(i)]);
      }
      if (selected >= 0 && selected < numPrograms) {
        host.SetProgram(selected);
        // Sets the selected program's values again in case switching back reloaded the plug-in's
        // own.
        RestoreValues(host, state.programs[static_cast<size_t>(selected)].values);
      }
      return true;
    }
  }
  // Reached only for a kind outside the four the switch handles.
  return false;
}

}  // namespace vsthost
