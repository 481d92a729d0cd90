/*
 * Supplies the tools tests with a temporary directory removed on destruction, WAV reading and
 * writing through libsndfile, whole-file byte input and output, and StateBytes. StateBytes builds
 * expected preset and bank files with big-endian fields, independently of the vsthost writer. Each
 * file builder chains StateBytes calls in field order, with Int(0) holding the byteSize slot at
 * offset 4. SetByteSize is called last, once every byte is in, to fill that slot in. Bank files
 * nest complete program files produced by ProgramFileBytes.
 */
#include "tests/tools/TestFiles.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace toolstest {

// Records a non-fatal failure and returns false, so the calling test can return early instead of
// aborting.
bool RequireZamDelay() {
  if (access(kZamDelayPath, R_OK) == 0) return true;
  ADD_FAILURE() << kZamDelayPath
                << " is missing: run the README's setup (./setup.sh, which installs the "
                   "zam-plugins package)";
  return false;
}

TempDir::TempDir() {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/veltrane-tools-XXXXXX";
  // mkdtemp replaces the XXXXXX in place. On failure path_ keeps the unreplaced pattern.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              int sampleRate) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  // The frame count comes from the first channel, so every channel must hold at least that many
  // samples.
  const size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<float> interleaved(frames * channels.size());
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < channels.size(); ++c) {
      // Frame i of channel c goes to i * channels + c: with two channels, frame 1 of the left
      // channel is at index 2.
      interleaved[i * channels.size() + c] = channels[c][i];
    }
  }
  const sf_count_t written = sf_writef_float(file, interleaved.data(), frames);
  // Succeeds only if the close succeeds and every frame was written.
  return sf_close(file) == 0 && written == static_cast<sf_count_t>(frames);
}

bool ReadAudio(const std::string& path, Audio* audio) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return false;
  // Room for every frame the header reports; the read may return fewer.
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  audio->sampleRate = info.samplerate;
  audio->format = info.format;
  // Each channel is sized by the frames actually read. A short read still returns true, with
  // shorter channels.
  audio->channels.assign(info.channels, std::vector<float>(static_cast<size_t>(got)));
  for (sf_count_t i = 0; i < got; ++i) {
    for (int c = 0; c < info.channels; ++c) {
      audio->channels[c][i] = interleaved[static_cast<size_t>(i) * info.channels + c];
    }
  }
  return true;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // False if the open or the write failed.
  return static_cast<bool>(file);
}

// Writes the most significant byte first: 258 becomes 0,0,1,2 and -1 becomes four 0xFF bytes.
StateBytes& StateBytes::Int(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  bytes_.push_back(static_cast<uint8_t>(bits >> 24));
  bytes_.push_back(static_cast<uint8_t>(bits >> 16));
  bytes_.push_back(static_cast<uint8_t>(bits >> 8));
  bytes_.push_back(static_cast<uint8_t>(bits));
  return *this;
}

StateBytes& StateBytes::FourCC(const char* text) {
  // Copies exactly four characters and no terminator, so text must hold at least four.
  bytes_.insert(bytes_.end(), text, text + 4);
  return *this;
}

StateBytes& StateBytes::Float(float value) {
  uint32_t bits = 0;
  // Copies the IEEE bits unchanged, so 0.5f is written as 3f 00 00 00.
  std::memcpy(&bits, &value, sizeof bits);
  return Int(static_cast<int32_t>(bits));
}

StateBytes& StateBytes::Name(const std::string& name) {
  std::vector<uint8_t> field(28, 0);
  // At most 27 characters go into the 28-byte field, so its last byte is always zero and longer
  // names are cut.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 27), field.begin());
  return Append(field);
}

StateBytes& StateBytes::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

StateBytes& StateBytes::Append(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

StateBytes& StateBytes::SetByteSize() {
  // Counts every byte after the first eight, the chunk magic and the size field itself. The vector
  // must already hold at least eight bytes.
  const auto size = static_cast<uint32_t>(bytes_.size() - 8);
  for (int i = 0; i < 4; ++i) bytes_[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return *this;
}

std::vector<uint8_t> ProgramFileBytes(const char* pluginId, int32_t pluginVersion,
                                      const std::string& name, const std::vector<float>& values) {
  StateBytes file;
  // Field order: magic, byteSize slot, FxCk, version 1, plugin id, plugin version, numParams,
  // name, then one float per value.
  file.FourCC("CcnK").Int(0).FourCC("FxCk").Int(1).FourCC(pluginId).Int(pluginVersion);
  file.Int(static_cast<int32_t>(values.size())).Name(name);
  for (float value : values) file.Float(value);
  return file.SetByteSize().bytes();
}

std::vector<uint8_t> BankFileBytes(const char* pluginId, int32_t pluginVersion, int32_t current,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::vector<float>>& values) {
  StateBytes file;
  // A current program of 0 or more selects version 2 and is stored at the start of the 128-byte
  // future field. A negative one gives version 1 and 128 zero bytes.
  file.FourCC("CcnK").Int(0).FourCC("FxBk").Int(current >= 0 ? 2 : 1).FourCC(pluginId);
  file.Int(pluginVersion).Int(static_cast<int32_t>(names.size()));
  if (current >= 0) {
    file.Int(current).Zeros(124);
  } else {
    file.Zeros(128);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // Each program is a complete program file with its own CcnK header and byteSize; values must
    // have an entry for each name.
    file.Append(ProgramFileBytes(pluginId, pluginVersion, names[i], values[i]));
  }
  return file.SetByteSize().bytes();
}

std::vector<uint8_t> ChunkFileBytes(bool bank, const char* pluginId, int32_t pluginVersion,
                                    int32_t count, const std::string& name,
                                    const std::vector<uint8_t>& chunk) {
  StateBytes file;
  file.FourCC("CcnK").Int(0).FourCC(bank ? "FBCh" : "FPCh").Int(bank ? 2 : 1).FourCC(pluginId);
  // count fills the field after the plugin version: numPrograms for a bank, numParams for a
  // program.
  file.Int(pluginVersion).Int(count);
  if (bank) {
    // A bank chunk always gets current program 0 here; name is ignored for banks.
    file.Int(0).Zeros(124);
  } else {
    file.Name(name);
  }
  // chunkSize is a signed 32-bit field written just before the chunk bytes.
  file.Int(static_cast<int32_t>(chunk.size())).Append(chunk);
  return file.SetByteSize().bytes();
}

}  // namespace toolstest
