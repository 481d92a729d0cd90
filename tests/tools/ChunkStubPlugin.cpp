// A tiny VST 2.4 plug-in that keeps its state in chunks (effFlagsProgramChunks),
// for the host's and the renderer's chunk path: three programs of a Level and
// a Tone, and a count of the frames it has processed, which only its chunks
// carry (the way a recorded tape is state beyond any parameter). Its output is
// half the current program's Level on every channel.
//
// Its chunks are its own layout, native byte order: a four-character tag
// ("STBk" for the bank, "STPg" for one program), the frame count, then for the
// bank the current program and every program, else the current one.
// effSetChunk refuses anything else.
//
// Threading: one host thread at a time, as the test host drives it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/VstInterface.h"

namespace {

constexpr int kNumParams = 3;  // Level, Tone, Frames Seen (read only)
constexpr int kNumPrograms = 3;
constexpr int kFramesSeen = 2;
constexpr int kNameBytes = 24;
constexpr VstInt32 kStubVersion = 3;
constexpr const char* kParamNames[kNumParams] = {"Level", "Tone", "Frames Seen"};
// The Frames Seen parameter shows the count over this many frames as 0..1.
constexpr double kFramesFullScale = 1e9;

struct Program {
  char name[kNameBytes];
  float values[2];
};

struct Stub {
  AEffect effect{};
  Program programs[kNumPrograms] = {
      {"Stub A", {0.5f, 0.5f}}, {"Stub B", {0.25f, 0.75f}}, {"Stub C", {1.0f, 0.0f}}};
  int current = 0;
  uint64_t framesSeen = 0;
  std::vector<uint8_t> chunk;  // the last chunk handed out
};

Stub* StubOf(AEffect* effect) {
  return static_cast<Stub*>(effect->object);
}

void Put(std::vector<uint8_t>& bytes, const void* data, size_t size) {
  const auto* from = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), from, from + size);
}

VstIntPtr GetChunk(Stub& stub, bool bank, void** out) {
  stub.chunk.clear();
  Put(stub.chunk, bank ? "STBk" : "STPg", 4);
  Put(stub.chunk, &stub.framesSeen, sizeof stub.framesSeen);
  if (bank) {
    const int32_t current = stub.current;
    Put(stub.chunk, &current, sizeof current);
    Put(stub.chunk, stub.programs, sizeof stub.programs);
  } else {
    Put(stub.chunk, &stub.programs[stub.current], sizeof(Program));
  }
  *out = stub.chunk.data();
  return static_cast<VstIntPtr>(stub.chunk.size());
}

VstIntPtr SetChunk(Stub& stub, bool bank, const uint8_t* data, VstIntPtr size) {
  const size_t expected =
      4 + sizeof(uint64_t) + (bank ? sizeof(int32_t) + sizeof stub.programs : sizeof(Program));
  if (data == nullptr || size != static_cast<VstIntPtr>(expected) ||
      std::memcmp(data, bank ? "STBk" : "STPg", 4) != 0) {
    return 0;
  }
  const uint8_t* at = data + 4;
  uint64_t frames = 0;
  std::memcpy(&frames, at, sizeof frames);
  at += sizeof frames;
  if (bank) {
    int32_t current = 0;
    std::memcpy(&current, at, sizeof current);
    if (current < 0 || current >= kNumPrograms) return 0;
    stub.current = current;
    std::memcpy(stub.programs, at + sizeof current, sizeof stub.programs);
  } else {
    std::memcpy(&stub.programs[stub.current], at, sizeof(Program));
  }
  for (Program& program : stub.programs) program.name[kNameBytes - 1] = '\0';
  stub.framesSeen = frames;
  return 1;
}

float GetParameter(AEffect* effect, VstInt32 index) {
  Stub& stub = *StubOf(effect);
  if (index == kFramesSeen) return static_cast<float>(stub.framesSeen / kFramesFullScale);
  if (index < 0 || index >= kNumParams) return 0.0f;
  return stub.programs[stub.current].values[index];
}

void SetParameter(AEffect* effect, VstInt32 index, float value) {
  if (index < 0 || index >= kFramesSeen) return;
  StubOf(effect)->programs[StubOf(effect)->current].values[index] = value;
}

void ProcessReplacing(AEffect* effect, float** /*inputs*/, float** outputs, VstInt32 frames) {
  Stub& stub = *StubOf(effect);
  const float level = 0.5f * stub.programs[stub.current].values[0];
  for (int c = 0; c < effect->numOutputs; ++c) {
    for (VstInt32 i = 0; i < frames; ++i) outputs[c][i] = level;
  }
  stub.framesSeen += static_cast<uint64_t>(frames);
}

void CopyName(char* to, const char* from) {
  std::snprintf(to, kNameBytes, "%s", from);
}

VstIntPtr Dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                   float /*opt*/) {
  Stub& stub = *StubOf(effect);
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effClose:
      delete &stub;
      return 1;
    case effSetProgram:
      if (value >= 0 && value < kNumPrograms) stub.current = static_cast<int>(value);
      return 0;
    case effGetProgram:
      return stub.current;
    case effSetProgramName:
      CopyName(stub.programs[stub.current].name, text);
      return 0;
    case effGetProgramName:
      CopyName(text, stub.programs[stub.current].name);
      return 0;
    case effGetProgramNameIndexed:
      if (index < 0 || index >= kNumPrograms) return 0;
      CopyName(text, stub.programs[index].name);
      return 1;
    case effGetParamName:
      if (index >= 0 && index < kNumParams) CopyName(text, kParamNames[index]);
      return 0;
    case effGetParamDisplay:
      if (index == kFramesSeen) {
        std::snprintf(text, kNameBytes, "%llu", static_cast<unsigned long long>(stub.framesSeen));
      } else if (index >= 0 && index < kNumParams) {
        std::snprintf(text, kNameBytes, "%.3f", stub.programs[stub.current].values[index]);
      }
      return 0;
    case effGetEffectName:
      CopyName(text, "Chunk Stub");
      return 1;
    case effGetChunk:
      return GetChunk(stub, index == 0, static_cast<void**>(ptr));
    case effSetChunk:
      return SetChunk(stub, index == 0, static_cast<const uint8_t*>(ptr), value);
    default:
      return 0;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(
    audioMasterCallback /*host*/) {
  Stub* stub = new Stub();
  AEffect& effect = stub->effect;
  effect.magic = kEffectMagic;
  effect.dispatcher = Dispatch;
  effect.setParameter = SetParameter;
  effect.getParameter = GetParameter;
  effect.numPrograms = kNumPrograms;
  effect.numParams = kNumParams;
  effect.numInputs = 2;
  effect.numOutputs = 2;
  effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
  effect.object = stub;
  effect.uniqueID = VstFourCC('C', 'h', 'n', 'k');
  effect.version = kStubVersion;
  effect.processReplacing = ProcessReplacing;
  return &effect;
}
