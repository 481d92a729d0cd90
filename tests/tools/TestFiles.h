// Files the tool tests work with: a private temporary directory, WAV files
// written and read back through libsndfile, and the ZamDelay plug-in that
// stands in for a third-party VST.
//
// Threading: test-thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolstest {

// Where Debian's zam-plugins package puts ZamDelay.
inline constexpr const char* kZamDelayPath = "/usr/lib/vst/ZamDelay-vst.so";

// True when ZamDelay is installed; otherwise records a test failure saying
// how to install it. Use as: if (!RequireZamDelay()) return;
bool RequireZamDelay();

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Audio {
  int sampleRate = 0;
  int format = 0;  // libsndfile SF_FORMAT_* bits
  std::vector<std::vector<float>> channels;
  long long frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Writes channels (all the same length) as a 32-bit float WAV; false on failure.
bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              int sampleRate);

// Reads a sound file; false when it cannot be opened.
bool ReadAudio(const std::string& path, Audio* audio);

// A whole file's bytes, and a file made of bytes (false on failure).
std::vector<uint8_t> ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Preset and bank files (.fxp, .fxb) laid out field by field here, apart from
// the writer under test: big-endian 32-bit fields, byteSize counting the
// bytes after its own field.
class StateBytes {
 public:
  StateBytes& Int(int32_t value);
  StateBytes& FourCC(const char* text);  // four characters
  StateBytes& Float(float value);
  StateBytes& Name(const std::string& name);  // prgName[28], zero-padded
  StateBytes& Zeros(size_t count);
  StateBytes& Append(const std::vector<uint8_t>& bytes);
  // Writes byteSize (at offset 4) for the bytes there are now.
  StateBytes& SetByteSize();
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// 'FxCk': one program of parameter values.
std::vector<uint8_t> ProgramFileBytes(const char* pluginId, int32_t pluginVersion,
                                      const std::string& name, const std::vector<float>& values);
// 'FxBk': a bank of version 2 with its current program, or of version 1
// when current is negative.
std::vector<uint8_t> BankFileBytes(const char* pluginId, int32_t pluginVersion, int32_t current,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::vector<float>>& values);
// 'FPCh' (with its program name) or 'FBCh' (of version 2 with current 0).
std::vector<uint8_t> ChunkFileBytes(bool bank, const char* pluginId, int32_t pluginVersion,
                                    int32_t count, const std::string& name,
                                    const std::vector<uint8_t>& chunk);

}  // namespace toolstest
