// The delay and looper engine: the tape with its write head and four read
// heads, the tone stages, the looper controls, the envelope, the meters and
// the display data, and tempo with the sync groups. It knows no plug-in
// format: an adapter (the VST effect, a test harness) prepares it, hands it
// each block with the parameter values and the host's transport, and carries
// out what it decided (EngineBlock.h).
//
// Threads: construction, prepare and the setters marked so on the host's
// main thread while no block runs; process on the audio thread; the
// published values (Data, Waveform, Tempo) from any thread, lock-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/DataToGui.h"
#include "engine/DerivedConstant.h"
#include "engine/EngineBlock.h"
#include "engine/EngineTypes.h"
#include "engine/ParamTable.h"
#include "engine/TAUBuffer.h"
#include "engine/TapeState.h"
#include "engine/TapeSupply.h"
#include "engine/ToneStages.h"
#include "engine/WrittenRegions.h"

namespace tape {
enum class HeadMode;
}  // namespace tape

// The length of `beats` notes of the divisor's value (0 "1/1" .. 6 "1/64")
// in seconds at tempo: beats x 2^-divisor x (240, or 160 for triplets) / tempo.
double BeatLength(float beats, float divisor, float triplet, double tempo);

class TapeEngine {
 public:
  static constexpr int kMaxChannels = 6;
  // "Max Delay Time" of the tape an engine starts with.
  static constexpr float kFirstTapeSeconds = 10.0f;

  // A block for process: the host's channel arrays (2, or 6 with the FX
  // loops), which may be the same buffers for input and output.
  struct Block {
    const float* const* in;
    float* const* out;
    unsigned long frames;
    const ParameterValues* params;
    TransportInfo transport;
    EngineSettings settings;
  };

  // Main thread. The memory budget bounds the tape, in bytes. Allocates the
  // engine's work areas but no tape: prepare makes the first one.
  TapeEngine(bool fxLoop, float sampleRate, int32_t memoryBudgetBytes);
  ~TapeEngine();
  TapeEngine(const TapeEngine&) = delete;
  TapeEngine& operator=(const TapeEngine&) = delete;

  // Main thread, no block running: the rate and the largest block the host
  // will send. A tape sized at another rate would hold another length of
  // time than "Max Delay Time" promises, so it is made anew (here, on the
  // calling thread) when the rate changed; the heads start at their targets.
  void prepare(float sampleRate, uint32_t largestBlock, const ParameterValues& params);
  // Main thread: a new largest block alone (the host's block size).
  void SetLargestBlock(uint32_t frames) { m_maxSlice = frames; }

  // Audio thread: one block. Never allocates, locks or waits; `output` is
  // cleared first and then holds what the block decided.
  void process(const Block& block, EngineOutput& output) noexcept;

  // ---- What others read (any thread, lock-free) ----
  const DataToGui& Data() const { return m_dataToGui; }
  DataToGui& Data() { return m_dataToGui; }  // scripts set its flags
  const float* Waveform() const { return m_waveform.get(); }
  bool WaveformEnabled() const { return m_waveformEnabled.load(std::memory_order_relaxed); }
  void SetWaveformEnabled(bool on) { m_waveformEnabled.store(on, std::memory_order_relaxed); }
  double Tempo() const { return m_tempo.load(std::memory_order_relaxed); }
  // The delay follows a tapped tempo (until the next tap, a new tape or a
  // program change).
  bool TapTempoValid() const { return m_tapTempoValid.load(std::memory_order_relaxed); }
  void ForgetTapTempo() { m_tapTempoValid.store(false, std::memory_order_relaxed); }
  // The MIDI clock was started by a take, which ends any pause (clock thread).
  void NoteClockResumed() { m_clockPaused.store(false, std::memory_order_relaxed); }
  bool IsFxLoop() const { return isFxLoop; }
  int Channels() const { return isFxLoop ? 6 : 2; }
  float SampleRate() const { return m_sampleRate; }
  int32_t MemoryBudget() const { return m_physicalRamSize; }
  uint32_t MaxSlice() const { return m_maxSlice; }

  // ---- Tone stages (audio thread; in place on count interleaved wet frames) ----
  static void RenderConvertToMono(float* frames, unsigned long count);
  // Sends the frames on output channels 4-5 and replaces them with what
  // returns on input channels 4-5; advances those four pointers by count.
  static void RenderPreSatFxLoop(float* frames, const float** in, float** out, unsigned long count);
  static void RenderCrunch(float* frames, unsigned long count, const CrunchParams& params);
  static void RenderLowShelf(float* frames, unsigned long count, FilterBlock<4>& state,
                             const ShelfParams& params);
  static void RenderHighShelf(float* frames, unsigned long count, FilterBlock<4>& state,
                              const HighShelfParams& params);
  static void RenderSaturate(float* frames, unsigned long count, float a, float threshold,
                             float clip, float drive, float output);
  static void RenderFilter(float* frames, unsigned long count, FilterBlock<6>& state, float f,
                           float q, float dryMix, float lowMix, float bandMix, float highMix);

  // Audio thread: the stages from crunch to the filter that the constants
  // switch on (saturation only when saturate), in that order, on count
  // interleaved wet frames in place, with the engine's filter states; crunch
  // and the shelves in one loop. The same bits as the stand-alone stages
  // one after another.
  struct ToneConstants;
  void RenderToneChain(float* frames, unsigned long count, const ToneConstants& t, bool saturate);

  // The tone stages' coefficients for one block core call.
  struct ToneConstants {
    bool monoRead, crunch, lowCut, highCut, saturation, filter;
    CrunchParams crunchParams;
    ShelfParams lowCutParams;
    HighShelfParams highCutParams;
    float satDrive, satA, satClip, satOutput;
    float cutoffHz, filterF, filterQ;
    FilterMix mix;
  };
  // Those of the given values at the engine's rate; advances the filter LFO
  // by frames.
  ToneConstants ToneStageConstants(const ParameterValues& params, bool legacyFilter,
                                   unsigned long frames);

  // True when the mean square of a block's main input is above "Trigger Level"
  // on the trigger's scale (about -63 dB is 0, about -33 dB is 1).
  bool TriggerDetect(const float* left, const float* right, unsigned long count);
  // Rescans the waveform columns that cover tape frames from..to.
  void UpdateWaveform(double from, double to, bool reverse, bool inclusive);

  // The beat grid: a quantum of "Punch Out Quantize" index (0 "4 Bars" ...
  // 9 "1/128") in quarter notes, and the next grid point after position.
  static double QuantumQuarterNotes(int index, double barLength);
  static double NextGridPosition(int index, double position, double barStart, double barLength);

  // ---- The tape (main thread before processing, or the audio thread) ----
  // Allocates and clears the tape for a maximum delay, within the memory
  // budget, on the calling thread. When memory runs out the previous tape
  // and maximum stay.
  bool InitBuffer(float maxDelaySec);
  // True while a tape ordered for a new "Max Delay Time" is being made.
  bool TapeOrderPending() const { return m_tapeOrderFrames != 0; }
  // The length of the tape a "Max Delay Time" asks for, within the budget.
  float TapeSeconds(float maxDelaySec) const;
  int32_t TapeFramesFor(float seconds) const;
  // Restarts the write head and forgets the write interpolation, the record
  // fade and the filter memories; the recording stays on the tape.
  void ClearBufferPointers();
  // Every head's crossfade starts and ends at its current target delay.
  void ResetDelayInertiaVars(const ParameterValues& params);

  // ---- Saving and restoring the tape (any thread but the audio thread) ----
  // The tape as the last block (or prepare, or a restore) left it, its memory
  // pinned: valid, whatever the audio thread does, until UnpinTape. The
  // audio thread never waits for it. One pin at a time (saves are taken one
  // after another). No storage (null) when there is no tape yet, or when
  // the tape kept changing for seconds.
  TapeSnapshot PinTape();
  void UnpinTape();
  // Copies `count` frames from `first` of a pinned tape into `out`. The
  // write head goes on writing meanwhile: what it writes during the copy may
  // or may not be in it, frame by frame.
  static void CopyTapeFrames(const TapeSnapshot& tape, int32_t first, int32_t count, float* out);
  // Makes `tape` the engine's tape and the looper's state. With processing
  // false no block may run: it is installed here and now. Otherwise it is
  // handed to the audio thread, which switches to it at the start of its
  // next block; a tape handed over before and not yet taken is freed. Takes
  // the storage either way. Main thread (or any one thread at a time).
  void RestoreTape(RestoredTape& tape, bool processing);
  // Main thread, before any block: the engine's tapes are made and freed
  // by `server` (a host's worker thread) from now on, not by the process's
  // tape thread. The server outlives the engine.
  void ServeTapesWith(TapeServer& server) { m_tapeSupply.ServeWith(server); }
  // The server's thread, when woken: makes the tape the audio thread
  // ordered and frees the ones it gave back. Allocates, maps and unmaps.
  void ServeTapes() {
    while (m_tapeSupply.Serve()) {
    }
  }
  // A tape handed over and not yet taken by the audio thread: `read` sees
  // it (the audio thread waits for it meanwhile). False when there is none.
  template <typename Read>
  bool ReadPendingRestore(Read&& read) {
    int ready = kRestoreReady;
    if (!m_restoreState.compare_exchange_strong(ready, kRestoreBusy)) return false;
    read(static_cast<const RestoredTape&>(*m_restoreSlot));
    m_restoreState.store(kRestoreReady, std::memory_order_release);
    return true;
  }
  bool RestorePending() const { return m_restoreState.load() == kRestoreReady; }
  // The waveform overview of a whole tape of `frames` frames.
  static void ScanWaveform(const float* tape, int32_t frames, float* waveform);

  // ---- What tests, benchmarks and the renderer look at ----
  int32_t TapeFrames() const { return m_tapeFrames; }
  float MaxDelaySeconds() const { return m_maxDelaySec; }
  const float* TapeData() const { return m_tape.data(); }
  double WritePosition() const { return m_writePos; }
  double TapeSpeed() const { return m_tapeSpeed; }
  bool TapeBlank() const { return m_tapeBlank; }
  const WrittenRegions& TapeWritten() const { return m_tapeWritten; }
  int32_t ClearRemaining() const { return m_clearRemaining; }
  float RecordGain() const { return m_recordGain; }
  const HeadState& Head(int k) const { return m_heads[k]; }

  // What sync groups publish, shared by every engine in the process.
  static SyncGroupRecord ms_syncGroupData[kNumSyncGroups];

 protected:
  // ---- The block pipeline (audio thread) ----
  // Runs one host block. in and out are copies of the host's channel arrays;
  // the stages advance them.
  void ProcessMain(const float** in, float** out, unsigned long frames);
  // The whole block while the tape is being wiped: dry signal only.
  void ProcessClearing(const float** in, float** out, unsigned long frames);
  // Zeroes tape frames begin..end-1 where anything was written.
  void WipeWritten(int32_t begin, int32_t end);
  // Host transport and parameter edges, then the block core.
  void Process(const float** in, float** out, unsigned long frames);
  // The tape engine for one slice, in sub-blocks of at most 128 frames.
  void ProcessCore(const float** in, float** out, unsigned long frames);
  // Its parts, in the order a call runs them. A CoreBlock holds what the
  // call works with; a SubBlock is one stretch of it and its ending events.
  struct CoreBlock;
  struct SubBlock;
  void PlanBlock(CoreBlock& block, unsigned long frames);
  void PlanSpeed(CoreBlock& block, bool recordPress);
  void FollowInputLevel();
  void PlanHeadTargets(CoreBlock& block);
  void ApplyDigitalMode(CoreBlock& block);
  void JumpToTheTappedLoop(CoreBlock& block);
  void PlaceFreezePoint(CoreBlock& block);
  void PrepareKernels(CoreBlock& block, unsigned long frames);
  SubBlock NextSubBlock(CoreBlock& block, unsigned long remaining);
  tape::HeadMode PlanHeads(CoreBlock& block, int len);
  void RenderSubBlock(CoreBlock& block, const SubBlock& sub, const float** in, float** out);
  bool SkipFillPending(const CoreBlock& block) const;
  void ReadHeads(CoreBlock& block, tape::HeadMode mode, bool unitSpeed, int len);
  void RenderToneStages(const CoreBlock& block, const float** in, float** out, int len);
  void NoteWrite(const CoreBlock& block, double from);
  void EndSubBlock(CoreBlock& block, const SubBlock& sub);
  void FinishBlock(const CoreBlock& block, unsigned long frames, TapEvent tapEventAtStart);
  // Renders m frames with the old state into the outputs and with the new
  // state into scratch, then crossfades linearly from the first to the second.
  template <typename OldState, typename NewState>
  void StateSwitchCrossfade(const float** in, float** out, unsigned long m, OldState oldState,
                            NewState newState);

  // Follows "Max Delay Time" while processing: a tape of another length is
  // ordered from the tape worker and switched to at the start of the block
  // after it is made; until then the old one plays on.
  void FollowMaxDelayTime();

  // Looper control (audio thread).
  // What a tap event did at the start of a block core call.
  struct TapOutcome {
    float seconds = -1.0f;      // the length just tapped; negative when none ended
    bool loopComplete = false;  // a tap recording ended: its loop plays now
    bool recordPress = false;   // a tap recording starts now
  };
  TapOutcome ApplyTapEvent();
  // The delay this call plays: "Delay Time", a tap just ended, host tempo or
  // the sync group's.
  float ChooseDelaySeconds(float tapSeconds);
  unsigned long PunchQuantisation(const float** in, float** out, unsigned long frames);
  unsigned long FramesUntil(double targetPpq, unsigned long rendered) const;
  void ReleaseFreeze();
  void StartSplice(double D);
  void EndSplice(double D, bool reverse, double& writePos, float& recordGain);
  void EnvelopeGate();
  void StartEnvelope(bool attack, float seconds);
  void AutoClearAfterFade();
  void PublishDisplayPositions();
  // At the end of a block core call: a take that started or ended, or a
  // change of "Pause Clock", for the MIDI clock.
  void SignalClock(TapEvent tapEventAtStart);

  // The value of a parameter for this block.
  float P(int id) const { return m_params.values[id]; }
  // The engine changes a parameter: the block goes on with the new value and
  // the adapter hears of it. A value that is no number changes nothing.
  void SetParameterFromEngine(int id, float value);
  // After a block with a sample that is no finite number: silence it, put
  // the loop's state back to rest and clear the tape.
  void RecoverFromNonFinite(float** out, unsigned long frames);
  // What the tape holds from now on is a new, empty tape of `frames` frames
  // for the request `maxDelaySec` (within the budget: `seconds`).
  void StartEmptyTape(float maxDelaySec, float seconds, int32_t frames);
  // The host's transport, checked, for this block.
  void TakeTransport(const TransportInfo& info);
  // The looper's state beside the tape, as a project keeps it (every field
  // of `looper` written).
  void CaptureLooper(LooperState& looper) const;
  void ApplyLooper(const LooperState& looper);
  // Publishes the tape's state for saves (the audio thread after each block;
  // the main thread where it changes the tape while no block runs).
  void PublishSnapshot();
  // At the start of a block: switches to a tape handed over by RestoreTape.
  void TakeRestoredTape();
  void InstallRestoredTape(RestoredTape& tape);

  // The host's transport, read once per block.
  struct HostTransport {
    double tempo;                    // 0 when the host gives none
    double position;                 // quarter notes; -1 when unknown
    double barStart;                 // quarter notes; -1 when unknown
    int32_t numerator, denominator;  // 0 when unknown
  };

  // ---- Members, in the engine's declaration order ----
  const bool isFxLoop;
  TAUBuffer<float> m_tape;
  int32_t m_tapeFrames = 0;
  double m_writePos = 0.0;
  tape::WriteMemory m_feedbackWrite = tape::WriteMemory::Fresh();
  tape::WriteMemory m_inputWrite = tape::WriteMemory::Fresh();  // the offset input's
  float m_maxDelaySec = 0.0f;
  uint32_t m_maxSlice = 0;
  FilterBlock<6> m_filterState{};
  FilterBlock<4> m_lowCutState{};
  FilterBlock<4> m_highCutState{};
  HeadState m_heads[kNumHeads]{};
  double m_tapeSpeed = 1.0;
  FreezeState m_freeze = FreezeState::kOff;
  double m_freezePoint = 0.0;  // where the loop closes while frozen, in tape frames
  bool m_freezeSplice = false;
  bool m_freezeRecordToPoint = false;
  float m_recordGain = 1.0f;
  float m_recordGainRate = 0.0f;
  float m_wetFade = 1.0f;
  float m_pitchLfo[2] = {0.0f, 1.0f};
  float m_filterLfoPhase = 0.0f;
  TapEvent m_tapEvent = TapEvent::kNone;
  TapMode m_tapMode = TapMode::kNone;
  int32_t m_tapFrames = 0;
  float m_lastTapRecord = 0.0f;
  float m_lastTapTempo = 0.0f;
  float m_delayFrames = 1.0f;
  float m_delaySeconds = 1.0f;
  TapEvent m_deferredTapEvent = TapEvent::kNone;  // waiting for its grid point
  double m_punchTargetPpq = 0.0;
  DataToGui m_dataToGui{};
  std::atomic<bool> m_waveformEnabled{false};
  std::unique_ptr<float[]> m_waveform;
  std::atomic<double> m_tempo{120.0};
  std::atomic<bool> m_clockPaused{false};
  std::atomic<bool> m_tapTempoValid{false};
  EnvelopeStage m_envState = EnvelopeStage::kOpen;
  float m_envLevel = 1.0f;
  Stage m_envStages[kNumEnvelopeStages] = {{0.0f, 0.0f, Stage::kEndless},
                          {0.0f, 0.0f, Stage::kEndless},
                          {0.0f, 0.0f, Stage::kEndless},
                          {0.0f, 0.0f, Stage::kEndless}};
  float m_lastEnvOverride = 1.0f;
  float m_inputLevel = 1.0f;
  float m_inputLevelTarget = 1.0f;
  float m_inputLevelStep = 0.0f;
  uint32_t m_inputLevelSteps = 0;
  int32_t m_clearRemaining = 0;
  bool m_tapeBlank = true;
  // Zeroed at construction, so their memory is resident before the audio
  // thread first needs it (the per-frame head delays only once heads glide).
  WorkBuffer m_workBuffer{};
  float m_scratchIn[kMaxChannels][kStateCrossfadeFrames]{};
  float m_scratchOut[kMaxChannels][kStateCrossfadeFrames]{};

  // ---- What the engine keeps beside the tape ----
  float m_sampleRate;
  int32_t m_physicalRamSize = 0;  // the tape's memory budget in bytes
  float m_tapeRequestSec = kFirstTapeSeconds;  // "Max Delay Time" the tape was last made for
  float m_tapeSampleRate = 0.0f;               // the rate the tape was sized at
  TapeSupply m_tapeSupply;        // makes and frees tapes off the audio thread
  int32_t m_tapeOrderFrames = 0;  // the length of the tape ordered; 0 for none
  WrittenRegions m_tapeWritten;   // what a clear has to wipe
  TransportInfo m_transportInfo;  // as the adapter heard it
  HostTransport m_transport{0.0, -1.0, -1.0, 0, 0};  // what of it makes sense
  bool m_hostOffline = false;       // this block is rendered offline
  // Block constants, derived again only when the parameters they come from
  // change: the speed a pitch asks for, the inertia's share per frame, the
  // pitch LFO's rotation per frame, the crunch gains, the filter's log
  // cutoff and its coefficients.
  struct FilterCoefficients {
    float cutoffHz, f, q;
  };
  DerivedConstant<double, float, 1> m_pitchRatio;
  DerivedConstant<double, float, 1> m_pitchInertia;
  DerivedConstant<float, float, 2> m_pitchLfoStep;
  DerivedConstant<CrunchParams, float, 3> m_crunchConstants;
  DerivedConstant<double, float, 1> m_filterOctaves;
  DerivedConstant<FilterCoefficients, double, 4> m_filterCoefficients;
  double m_releaseTargetPpq = 0.0;  // where a "PositionQ" release waits to land
  // This block's parameter values, preferences and what it decided.
  ParameterValues m_params{};
  EngineSettings m_settings;
  EngineOutput* m_output = nullptr;

  // ---- Saves and restores ----
  SeqLocked<TapeSnapshot> m_snapshot;
  bool m_snapshotPublished = false;     // its written-region map is one of this engine's
  uint32_t m_snapshotRegionsSerial = 0;  // the serial of the map it holds
  enum : int { kRestoreEmpty, kRestoreFilling, kRestoreReady, kRestoreBusy };
  std::atomic<int> m_restoreState{kRestoreEmpty};
  std::unique_ptr<RestoredTape> m_restoreSlot{new RestoredTape};  // made once, with the engine
};
