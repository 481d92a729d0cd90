// The preset and bank files VST 2.4 hosts write (.fxp, .fxb), and saving and
// loading a plug-in's state through them, so that a take can be rendered
// again later or moved to another host.
//
// A file is a header of big-endian 32-bit fields, then its kind's body:
//   offset  0  chunkMagic 'CcnK'
//           4  byteSize   bytes after this field
//           8  fxMagic    the kind: 'FxCk', 'FxBk', 'FPCh' or 'FBCh'
//          12  version    1; banks of version 2 keep the current program
//          16  fxID       the plug-in's unique id
//          20  fxVersion  the plug-in's version
//          24  count      numParams for programs, numPrograms for banks
//   'FxCk' (a program of parameters): prgName[28], count big-endian floats
//   'FxBk' (a bank of them): future[128], then count whole 'FxCk' files
//   'FPCh' (a program as the plug-in's own chunk): prgName[28], chunkSize, chunk
//   'FBCh' (a bank as one chunk): future[128], chunkSize, chunk
// In banks of version 2, future[] starts with currentProgram (int32).
//
// Threading: every function runs on the caller's thread and may block on the
// file system and allocate; the host functions drive the plug-in's
// dispatcher, so they belong on the thread that drives the PluginHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/VstInterface.h"

namespace vsthost {

class PluginHost;

enum class StateKind {
  Program,       // 'FxCk'
  Bank,          // 'FxBk'
  ProgramChunk,  // 'FPCh'
  BankChunk,     // 'FBCh'
};

// The program name field holds 27 characters and a terminating zero.
inline constexpr size_t kStateNameBytes = 28;

struct ProgramValues {
  std::string name;
  std::vector<float> values;  // normalised 0..1, one per parameter
};

struct StateFile {
  StateKind kind = StateKind::Program;
  VstInt32 pluginId = 0;
  VstInt32 pluginVersion = 0;
  // The count field of a chunk file: the plug-in's number of parameters for
  // 'FPCh', of programs for 'FBCh'. Parameter files write their own sizes.
  VstInt32 chunkCount = 0;
  // Banks: the program selected when the bank was saved, or -1 when the file
  // (of version 1) does not say. Written banks are of version 2 when >= 0.
  int currentProgram = -1;
  // 'FxCk': one program; 'FxBk': the bank's programs; 'FPCh': one program
  // whose name is all that the file holds besides the chunk; 'FBCh': none.
  std::vector<ProgramValues> programs;
  std::vector<uint8_t> chunk;  // the chunk kinds' bytes
};

// Reads and checks the file at path: every size is held against the file's
// real length before anything is allocated for it, and parameter values must
// be finite and within 0..1. False with "PATH: cause" in *error.
bool ReadStateFile(const std::string& path, StateFile* state, std::string* error);

// Writes state to path through path + ".tmp" renamed over it, so a failed
// write leaves no half-written file. The chunk kinds write state.chunk.
bool WriteStateFile(const std::string& path, const StateFile& state, std::string* error);
// The same with the chunk bytes given apart, not copied (the plug-in's own
// memory, which may be hundreds of megabytes); state.chunk is not used.
bool WriteStateFile(const std::string& path, const StateFile& state, const uint8_t* chunk,
                    size_t chunkSize, std::string* error);

// "'Vltn'" for an id of four printable characters, else the number.
std::string PluginIdText(VstInt32 id);

// ---- A plug-in's state through the host ----

// Saves the plug-in's current program (bank false) or all its programs (bank
// true) to path: as its own chunk (effGetChunk) when the plug-in keeps its
// state in chunks, else as parameter values. A bank of parameter values is
// read by selecting each program in turn; the current one is selected again
// after.
bool SaveState(PluginHost& host, const std::string& path, bool bank, std::string* error);

// Loads a file of any of the four kinds into the plug-in: parameter values
// through setParameter (and the program names through effSetProgramName),
// chunks through effSetChunk. The file must be made for this plug-in (its
// id), and a chunk file needs a plug-in that takes chunks. A bank's current
// program is selected after its programs are set: the one the file names,
// else the one selected before.
bool LoadState(PluginHost& host, const std::string& path, std::string* error);

}  // namespace vsthost
