// The rig every benchmark drives a plug-in with: the plug-in loaded through
// the test host at 44.1 kHz, switched on, and fed fresh noise every block.
//
// Threading: a Rig is driven from one thread, like the host inside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/vsthost/PluginHost.h"

namespace bench {

constexpr double kRate = 44100.0;
constexpr const char* kZamDelay = "/usr/lib/vst/ZamDelay-vst.so";

// Ten seconds of noise per channel: far more blocks than a branch
// predictor's history or the private caches hold, and a few megabytes for
// six channels. Made on first use.
constexpr long kNoiseFrames = 441000;
constexpr int kNoiseChannels = 6;  // the FX-loop plug-in's inputs
const std::vector<std::vector<float>>& Noise();

// Where this tree builds the standard or the FX-loop plug-in, or the folder
// $VELTRANE_BENCH_VST_DIR names.
std::string PluginPath(bool fxLoop);

// A plug-in switched on, with input that never repeats within what a branch
// predictor or a cache could learn: every input channel walks through its
// own ten seconds of noise, a block further each call, and starts over at
// the end. Nothing is generated while blocks run; a block only moves the
// channel pointers on.
class Rig {
 public:
  Rig(const std::string& path, int blockFrames);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool ok() const { return m_host != nullptr; }
  vsthost::PluginHost& host() { return *m_host; }
  int blockFrames() const { return m_frames; }
  // Sets a parameter in its real units (seconds, percent, ...).
  void SetReal(int id, float value);
  // One processReplacing call of blockFrames on the next stretch of noise.
  void Block();

  // What the engine of our own plug-ins shows between blocks, read through
  // the effect behind the AEffect (built from this tree, so its layout is
  // known). Only for telling when a change has been carried out; the
  // measuring goes through the VST interface like any host's.
  bool TapeOrderPending();
  int ClearRemaining();
  int TapeFrames();

 private:
  std::unique_ptr<vsthost::PluginHost> m_host;
  int m_frames;
  long m_noiseOffset = 0;
  std::vector<std::vector<float>> m_out;
  std::vector<float*> m_inPtr, m_outPtr;
};

}  // namespace bench
