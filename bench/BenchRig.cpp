/*
 * Loads a plug-in through the test host at kRate, sets its block size and resumes it, then feeds
 * each block from a shared noise table. Block only moves per-channel input pointers along that
 * table before calling processReplacing. The engine accessors reach the plug-in's own object
 * behind the AEffect. Everything except the destructor dereferences the host, so it needs ok() to
 * be true first.
 */
#include "bench/BenchRig.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "shell/OdrkCrossDelay.h"
#include "engine/ParamTable.h"

namespace bench {

const std::vector<std::vector<float>>& Noise() {
  // Built once, on first call; the fixed seed gives every run and every Rig the same noise.
  static const std::vector<std::vector<float>> noise = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<std::vector<float>> channels(kNoiseChannels, std::vector<float>(kNoiseFrames));
    for (auto& channel : channels) {
      for (float& s : channel) s = uniform(random);
    }
    return channels;
  }();
  return noise;
}

namespace {

TapeEngine& Engine(vsthost::PluginHost& host) {
  // Assumes the loaded effect's object is an OdrkCrossDelay.
  return static_cast<OdrkCrossDelay*>(static_cast<AudioEffect*>(host.effect()->object))->Engine();
}

}  // namespace

std::string PluginPath(bool fxLoop) {
  // Another build's plug-ins, to compare two versions on the same machine in
  // turn.
  const char* dir = std::getenv("VELTRANE_BENCH_VST_DIR");
  // An unset or empty variable falls back to this build's folder.
  return std::string(dir != nullptr && *dir != '\0' ? dir : VELTRANE_BUILD_VST_DIR) +
         (fxLoop ? "/Veltrane Fx Loop.so" : "/Veltrane.so");
}

Rig::Rig(const std::string& path, int blockFrames) : m_frames(blockFrames) {
  std::string error;
  m_host = vsthost::PluginHost::Load(path, &error);
  if (!m_host) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return;
  }
  m_host->SetSampleRate(kRate);
  m_host->SetBlockSize(blockFrames);
  m_host->Resume();
  Noise();  // made now rather than inside the first block
  m_inPtr.assign(m_host->NumInputs(), nullptr);
  m_out.assign(m_host->NumOutputs(), std::vector<float>(blockFrames));
  for (auto& c : m_out) m_outPtr.push_back(c.data());
}

Rig::~Rig() {
  if (m_host) m_host->Suspend();
}

void Rig::SetReal(int id, float value) {
  m_host->SetParameter(id, NormalisedFromReal(id, value));
}

void Rig::Block() {
  // Wraps before a block would run past the end: with 512 frames, offsets 0 to 440320 are used
  // (861 blocks), and the last 168 frames are never read.
  if (m_noiseOffset + m_frames > kNoiseFrames) m_noiseOffset = 0;
  const auto& noise = Noise();
  for (size_t c = 0; c < m_inPtr.size(); ++c) {
    // The plug-in only reads its inputs.
    m_inPtr[c] = const_cast<float*>(noise[c % kNoiseChannels].data()) + m_noiseOffset;
  }
  m_noiseOffset += m_frames;
  m_host->ProcessReplacing(m_inPtr.data(), m_outPtr.data(), m_frames);
  // Keeps the processed output observable so the call is not optimised away.
  benchmark::DoNotOptimize(m_out[0][m_frames - 1]);
}

bool Rig::TapeOrderPending() {
  return Engine(*m_host).TapeOrderPending();
}
int Rig::ClearRemaining() {
  return Engine(*m_host).ClearRemaining();
}
int Rig::TapeFrames() {
  return Engine(*m_host).TapeFrames();
}

}  // namespace bench
