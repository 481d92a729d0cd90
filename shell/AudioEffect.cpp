/*
 * Routes each call a VST 2.4 host makes through the AEffect record's function pointers to virtual
 * methods of AudioEffect and AudioEffectX. The constructor fills the record and stores this in its
 * object field. Each static entry function recovers the effect from that field and, depending on
 * the call, rejects a null record, an out-of-range index, a NaN value or a negative frame count
 * before calling the virtual method. AudioEffectX::dispatcher answers the version 2 opcodes and
 * passes every other opcode to AudioEffect::dispatcher. Calls the other way go through HostCall.
 */
#include "shell/AudioEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Reads back the pointer the constructor stored in the record's object field; a null record gives
// null, which every entry function treats as nothing to do.
AudioEffect* EffectOf(AEffect* e) {
  return e != nullptr ? static_cast<AudioEffect*>(e->object) : nullptr;
}

// The texts a host asks for are written into its buffer; a host that passes
// no buffer gets nothing written.
bool HasBuffer(void* ptr) {
  return ptr != nullptr;
}

// A rate of 0, a negative one, NaN or one beyond any converter would turn
// every time in the engine into nonsense; such a rate is ignored.
bool IsUsableSampleRate(float rate) {
  // For example, 0.5 fails the lower bound and 48000 passes.
  return std::isfinite(rate) && rate >= 1.0f && rate <= 1536000.0f;
}

}  // namespace

// A size of 0 writes nothing, not even the terminator, because the buffer has no room for one.
void CopyHostText(char* out, const char* text, size_t size) {
  if (size == 0) return;
  // strnlen never reads more than size - 1 bytes of text, so for size 8 and "Reverb Hall" it gives
  // 7, and "Reverb " plus the terminator fills exactly 8 bytes.
  const size_t length = strnlen(text, size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : m_audioMaster(audioMaster), m_numPrograms(numPrograms), m_numParams(numParams) {
  // Defaults are one input, two outputs and in-place processing. Subclasses change these through
  // the setters below. The program and parameter counts are copied into both the record and the
  // members that the index checks read.
  m_effect.magic = kEffectMagic;
  m_effect.dispatcher = dispatchEffectClass;
  m_effect.process = processClass;
  m_effect.setParameter = setParameterClass;
  m_effect.getParameter = getParameterClass;
  m_effect.numPrograms = numPrograms;
  m_effect.numParams = numParams;
  m_effect.numInputs = 1;
  m_effect.numOutputs = 2;
  m_effect.flags = effFlagsCanReplacing;
  m_effect.ioRatio = 1.0f;
  m_effect.object = this;
  m_effect.uniqueID = VstFourCC('N', 'o', 'E', 'f');
  m_effect.version = 1;
  m_effect.processReplacing = processClassReplacing;
  m_effect.processDoubleReplacing = processClassDoubleReplacing;
}

AudioEffect::~AudioEffect() {
  delete m_editor.load();
}

void AudioEffect::setEditor(AEffEditor* editor) {
  // The release store pairs with the acquire load in getEditor, so a thread that sees the pointer
  // also sees a fully built editor.
  m_editor.store(editor, std::memory_order_release);
  SetFlag(effFlagsHasEditor, editor != nullptr);
}

VstIntPtr AudioEffect::HostCall(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
  if (m_audioMaster == nullptr) return 0;
  return m_audioMaster(&m_effect, opcode, index, value, ptr, opt);
}

VstInt32 AudioEffect::getMasterVersion() {
  const VstIntPtr version = HostCall(audioMasterVersion);
  // A host that answers 0, or a missing callback, is taken as version 1.
  return version != 0 ? static_cast<VstInt32>(version) : 1;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effClose:
      close();
      return 1;
    case effSetProgram:
      // The program index comes in value. With 4 programs, a value of 4 or -1 is ignored and the
      // current program stays.
      if (IsValidProgramIndex(value)) setProgram(static_cast<VstInt32>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (HasBuffer(ptr)) setProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetProgramName:
      if (HasBuffer(ptr)) getProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: {
      if (!HasBuffer(ptr)) return 0;
      char* text = static_cast<char*>(ptr);
      // An out-of-range index still leaves an empty string, so the host never reads whatever was
      // already in its buffer.
      if (!IsValidParamIndex(index)) {
        *text = '\0';
      } else if (opcode == effGetParamLabel) {
        getParameterLabel(index, text);
      } else if (opcode == effGetParamDisplay) {
        getParameterDisplay(index, text);
      } else {
        getParameterName(index, text);
      }
      return 0;
    }
    case effSetSampleRate:
      if (IsUsableSampleRate(opt)) setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      // The block size is passed on unchecked.
      setBlockSize(static_cast<VstInt32>(value));
      return 0;
    case effMainsChanged:
      // A nonzero value switches the effect on (resume) and zero switches it off (suspend).
      if (value != 0) {
        resume();
      } else {
        suspend();
      }
      return 0;
    case effEditGetRect:
      if (getEditor() == nullptr || !HasBuffer(ptr)) return 0;
      return getEditor()->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
      return getEditor() != nullptr && getEditor()->open(ptr) ? 1 : 0;
    case effEditClose:
      if (getEditor() != nullptr) getEditor()->close();
      return 0;
    case effEditDraw:
      if (getEditor() != nullptr) getEditor()->draw(static_cast<ERect*>(ptr));
      return 0;
    case effEditMouse:
      return getEditor() != nullptr ? getEditor()->mouse(index, static_cast<VstInt32>(value)) : 0;
    case effEditKey:
      return getEditor() != nullptr ? getEditor()->key(static_cast<VstInt32>(value)) : 0;
    case effEditIdle:
      if (getEditor() != nullptr) getEditor()->idle();
      return 0;
    case effEditTop:
      if (getEditor() != nullptr) getEditor()->top();
      return 0;
    case effEditSleep:
      if (getEditor() != nullptr) getEditor()->sleep();
      return 0;
    case effIdentify:
      return VstFourCC('N', 'v', 'E', 'f');
    case effGetChunk:
      // A nonzero index marks a preset rather than a bank. The answer is the byte size that
      // getChunk reports, or 0 without a buffer.
      return HasBuffer(ptr) ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
      return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
      return 0;
  }
}

VstIntPtr AudioEffect::dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index,
                                           VstIntPtr value, void* ptr, float opt) {
  AudioEffect* effect = EffectOf(e);
  if (effect == nullptr) return 0;
  // On close, the effect's close runs first and then the effect is deleted. Nothing may touch it
  // afterward, so 1 is returned without using the dispatcher's result.
  if (opcode == effClose) {
    effect->dispatcher(opcode, index, value, ptr, opt);
    delete effect;
    return 1;
  }
  return effect->dispatcher(opcode, index, value, ptr, opt);
}

float AudioEffect::getParameterClass(AEffect* e, VstInt32 index) {
  AudioEffect* effect = EffectOf(e);
  if (effect == nullptr || !effect->IsValidParamIndex(index)) return 0.0f;
  return effect->getParameter(index);
}

void AudioEffect::setParameterClass(AEffect* e, VstInt32 index, float value) {
  AudioEffect* effect = EffectOf(e);
  // NaN is dropped entirely. Other values are clamped, so 1.3 becomes 1.0 and -0.2 becomes 0.0.
  if (effect == nullptr || !effect->IsValidParamIndex(index) || std::isnan(value)) return;
  // A host's value outside 0..1 is taken as the nearest end of the range.
  effect->setParameter(index, std::clamp(value, 0.0f, 1.0f));
}

void AudioEffect::processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
  AudioEffect* effect = EffectOf(e);
  if (effect == nullptr || sampleFrames < 0) return;
  effect->process(inputs, outputs, sampleFrames);
}

void AudioEffect::processClassReplacing(AEffect* e, float** inputs, float** outputs,
                                        VstInt32 sampleFrames) {
  AudioEffect* effect = EffectOf(e);
  // Only the in-place float path also rejects null buffer arrays; the other two process paths pass
  // them on as given.
  if (effect == nullptr || inputs == nullptr || outputs == nullptr || sampleFrames < 0) return;
  effect->processReplacing(inputs, outputs, sampleFrames);
}

void AudioEffect::processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs,
                                              VstInt32 sampleFrames) {
  AudioEffect* effect = EffectOf(e);
  if (effect == nullptr || sampleFrames < 0) return;
  effect->processDoubleReplacing(inputs, outputs, sampleFrames);
}

// ---- AudioEffectX ----

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
  // Version 2 opcodes are answered here. Anything unmatched falls through to
  // AudioEffect::dispatcher.
  switch (opcode) {
    case effProcessEvents:
      return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
      return 1;
    case effString2Parameter:
      return 0;
    case effGetNumProgramCategories:
      return 1;
    case effGetProgramNameIndexed:
      if (!HasBuffer(ptr)) return 0;
      return getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr))
                 ? 1
                 : 0;
    case effConnectInput:
    case effConnectOutput:
      return 1;
    case effGetPlugCategory:
      return getPlugCategory();
    case effSetBlockSizeAndSampleRate:
      // Stored directly: the effect's setBlockSize does not run.
      m_blockSize = static_cast<VstInt32>(value);
      // A bad rate keeps the previous one while the block size is still taken, and the host gets 1
      // either way.
      if (IsUsableSampleRate(opt)) m_sampleRate = opt;
      return 1;
    case effGetEffectName:
      return HasBuffer(ptr) && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
      return HasBuffer(ptr) && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
      return HasBuffer(ptr) && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effCanDo:
      return HasBuffer(ptr) ? canDo(static_cast<char*>(ptr)) : 0;
    case effKeysRequired:
      return 1;
    case effGetVstVersion:
      return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
      if (getEditor() == nullptr) return 0;
      // index, value and opt are packed in that order into the key record, with value and opt
      // narrowed to unsigned char.
      VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
      const bool handled =
          opcode == effEditKeyDown ? getEditor()->onKeyDown(key) : getEditor()->onKeyUp(key);
      return handled ? 1 : 0;
    }
    case effSetEditKnobMode:
      return getEditor() != nullptr && getEditor()->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetCurrentMidiProgram:
      return -1;
    case effGetSpeakerArrangement:
      // Both value and ptr are treated as addresses of pointers. Each one given is set to null, so
      // the host sees no arrangement.
      if (value != 0) *reinterpret_cast<void**>(value) = nullptr;
      if (ptr != nullptr) *static_cast<void**>(ptr) = nullptr;
      return 0;
    case effSetTotalSampleToProcess:
      // The host's total is echoed back unchanged.
      return value;
    default:
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

void AudioEffectX::resume() {
  // Asks for MIDI when the synth flag is set or canDo answers exactly 1. A canDo of 0 or -1 on a
  // non-synth asks for nothing. AudioEffect::resume is not called from here.
  if ((m_effect.flags & effFlagsIsSynth) != 0 ||
      canDo(const_cast<char*>("receiveVstMidiEvent")) == 1) {
    wantEvents(1);
  }
}

bool AudioEffectX::wantEvents(VstInt32 filter) {
  // True only when the host answers nonzero; without a callback this is false.
  return HostCall(audioMasterWantMidi, 0, filter) != 0;
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
  // The host's integer answer is reinterpreted as a pointer. An answer of 0, or a missing
  // callback, gives null.
  return reinterpret_cast<VstTimeInfo*>(HostCall(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() {
  return static_cast<VstInt32>(HostCall(audioMasterGetCurrentProcessLevel));
}

bool AudioEffectX::updateDisplay() {
  // True only when the host answers nonzero.
  return HostCall(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::beginEdit(VstInt32 index) {
  // The parameter index goes to the host in the index slot; endEdit below does the same.
  return HostCall(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index) {
  return HostCall(audioMasterEndEdit, index) != 0;
}
