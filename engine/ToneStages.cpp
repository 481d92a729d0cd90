// The tone stages: each a tight loop over a sub-block of interleaved wet
// frames, in place, in the order the block core calls them.
#include "engine/ToneStages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

#include "engine/TapeEngine.h"

namespace {
// "Saturation" 0..11 drives the stage 1..16 times.
constexpr float kSaturationDrivePerStep = 15.0f / 11.0f;
static_assert(kSaturationDrivePerStep == 1.3636364f);
// "Saturation Shape" 1 gives the cubic x - 4/27 x^3, which levels off at 1
// where the input reaches the threshold of 1.5.
constexpr float kSaturationCubic = 4.0f / 27.0f;
static_assert(kSaturationCubic == 0.14814815f);
}  // namespace

FilterMix FilterMixFor(float t) {
  if (t < 1.0f) return {1.0f - t, t, 0.0f, 0.0f};
  if (t < 2.0f) return {0.0f, 2.0f - t, t - 1.0f, 0.0f};
  if (t < 3.0f) return {0.0f, 0.0f, 3.0f - t, t - 2.0f};
  return {t - 3.0f, 0.0f, 0.0f, 4.0f - t};
}

namespace {

// One sample of each stage. The stand-alone loops below and the chain that
// runs the stages together share them, so both give the same bits.

// y = (cubic x^2 + linear) x, then a soft limit y / (limiter y^2 + 1).
inline float CrunchSample(const CrunchParams& p, float x) {
  const float y = (p.cubic * x * x + p.linear) * x;
  return p.outputGain * y / (p.limiter * y * y + 1.0f);
}

// The bilinear transform of (s + g) / (s + f): gain g/f at DC, 1 up high.
// x1 and y1 are the last input and output.
inline float LowShelfSample(const ShelfParams& p, float x, float& x1, float& y1) {
  y1 = p.b0 * x + p.b1 * x1 - p.a1 * y1;
  x1 = x;
  return y1;
}

// h is the bilinear transform of s / (s + f); the output keeps keep x h.
inline float HighShelfSample(const HighShelfParams& p, float x, float& x1, float& h1) {
  h1 = p.b0 * x + p.b1 * x1 - p.a1 * h1;
  x1 = x;
  return x - h1 + p.keep * h1;
}

// Where a lane of the mask is set, b; elsewhere a. Bitwise, so that the
// compiler keeps it a blend instead of branching on the signal.
inline float Blend(uint32_t mask, float a, float b) {
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & ~mask) |
                              (std::bit_cast<uint32_t>(b) & mask));
}

// A cubic soft clipper, y - a y^3 up to |y| = threshold, the clip level
// beyond, without a branch on the signal: a driven sample over the threshold
// is put on it for the cubic, and the clip level with its sign is blended in
// there. Noise costs what silence costs. The parameters always put the clip
// level on the cubic's value at the threshold, but for rounding: then the
// cubic meets it by itself and nothing is blended in.
struct Saturator {
  float a, threshold, clip, drive, output, clipAbove;
  Saturator(float a, float threshold, float clip, float drive, float output)
      : a(a), threshold(threshold), clip(clip), drive(drive), output(output) {
    const float joint = threshold - a * threshold * threshold * threshold;
    const bool onCurve = std::fabs(joint - clip) <= 1e-6f * std::max(1.0f, std::fabs(clip));
    clipAbove = onCurve ? std::numeric_limits<float>::infinity() : threshold;
  }
  float operator()(float x) const {
    const float y = drive * x;
    const float c = Blend(0u - (std::fabs(y) > threshold), y, std::copysign(threshold, y));
    const float curve = c - a * c * c * c;
    return output * Blend(0u - (std::fabs(y) > clipAbove), curve, std::copysign(clip, y));
  }
};

// The Chamberlin state-variable filter on one channel.
struct SvfChannel {
  float low, high, band;
  float operator()(float x, float f, float q, const FilterMix& m) {
    low = low + f * band;
    high = x - low - q * band;
    band = band + f * high;
    return m.dry * x + m.low * low + m.band * band + m.high * high;
  }
};

// Crunch and the two shelves, those that are on, run together frame by frame:
// the shelves are recurrences, each waiting out the latency of a multiply
// and an add per frame, and side by side their chains overlap. Saturation
// and the filter stay loops of their own: saturation vectorises alone, and
// in one loop with the filter (or with everything) the path through a frame
// grows longer than the processor can overlap, which made String Warmth a
// tenth slower.
template <bool kCrunch, bool kLowCut, bool kHighCut>
void ToneChain(float* frames, unsigned long count, const TapeEngine::ToneConstants& t,
               FilterBlock<4>& lowState, FilterBlock<4>& highState) {
  const CrunchParams crunch = t.crunchParams;
  const ShelfParams lowCut = t.lowCutParams;
  const HighShelfParams highCut = t.highCutParams;
  float lx = lowState.s[0], rx = lowState.s[1], ly = lowState.s[2], ry = lowState.s[3];
  float lhx = highState.s[0], rhx = highState.s[1], lh = highState.s[2], rh = highState.s[3];
  for (unsigned long i = 0; i < count; ++i) {
    float l = frames[2 * i], r = frames[2 * i + 1];
    if constexpr (kCrunch) {
      l = CrunchSample(crunch, l);
      r = CrunchSample(crunch, r);
    }
    if constexpr (kLowCut) {
      l = LowShelfSample(lowCut, l, lx, ly);
      r = LowShelfSample(lowCut, r, rx, ry);
    }
    if constexpr (kHighCut) {
      l = HighShelfSample(highCut, l, lhx, lh);
      r = HighShelfSample(highCut, r, rhx, rh);
    }
    frames[2 * i] = l;
    frames[2 * i + 1] = r;
  }
  if constexpr (kLowCut) lowState = {{lx, rx, ly, ry}};
  if constexpr (kHighCut) highState = {{lhx, rhx, lh, rh}};
}

using ToneChainFn = void (*)(float*, unsigned long, const TapeEngine::ToneConstants&,
                             FilterBlock<4>&, FilterBlock<4>&);

// Index: one bit each for crunch, low cut and high cut.
constexpr ToneChainFn kToneChains[8] = {
    nullptr,
    &ToneChain<true, false, false>,
    &ToneChain<false, true, false>,
    &ToneChain<true, true, false>,
    &ToneChain<false, false, true>,
    &ToneChain<true, false, true>,
    &ToneChain<false, true, true>,
    &ToneChain<true, true, true>,
};

}  // namespace

void TapeEngine::RenderToneChain(float* frames, unsigned long count, const ToneConstants& t,
                                 bool saturate) {
  const int bits = (t.crunch ? 1 : 0) | (t.lowCut ? 2 : 0) | (t.highCut ? 4 : 0);
  if (bits != 0) kToneChains[bits](frames, count, t, m_lowCutState, m_highCutState);
  if (saturate) RenderSaturate(frames, count, t.satA, 1.5f, t.satClip, t.satDrive, t.satOutput);
  if (t.filter) {
    RenderFilter(frames, count, m_filterState, t.filterF, t.filterQ, t.mix.dry, t.mix.low,
                 t.mix.band, t.mix.high);
  }
}

void TapeEngine::RenderConvertToMono(float* frames, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    const float mono = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
    frames[2 * i] = frames[2 * i + 1] = mono;
  }
}

void TapeEngine::RenderPreSatFxLoop(float* frames, const float** in, float** out,
                                    unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    const float return0 = in[4][i], return1 = in[5][i];  // before the send: in place
    out[4][i] = frames[2 * i];
    out[5][i] = frames[2 * i + 1];
    frames[2 * i] = return0;
    frames[2 * i + 1] = return1;
  }
  in[4] += count;
  in[5] += count;
  out[4] += count;
  out[5] += count;
}

void TapeEngine::RenderCrunch(float* frames, unsigned long count, const CrunchParams& p) {
  for (unsigned long i = 0; i < 2 * count; ++i) frames[i] = CrunchSample(p, frames[i]);
}

void TapeEngine::RenderLowShelf(float* frames, unsigned long count, FilterBlock<4>& state,
                                const ShelfParams& p) {
  float xl = state.s[0], xr = state.s[1], yl = state.s[2], yr = state.s[3];
  for (unsigned long i = 0; i < count; ++i) {
    frames[2 * i] = LowShelfSample(p, frames[2 * i], xl, yl);
    frames[2 * i + 1] = LowShelfSample(p, frames[2 * i + 1], xr, yr);
  }
  state = {{xl, xr, yl, yr}};
}

void TapeEngine::RenderHighShelf(float* frames, unsigned long count, FilterBlock<4>& state,
                                 const HighShelfParams& p) {
  float xl = state.s[0], xr = state.s[1], hl = state.s[2], hr = state.s[3];
  for (unsigned long i = 0; i < count; ++i) {
    frames[2 * i] = HighShelfSample(p, frames[2 * i], xl, hl);
    frames[2 * i + 1] = HighShelfSample(p, frames[2 * i + 1], xr, hr);
  }
  state = {{xl, xr, hl, hr}};
}

// The loop vectorises.
void TapeEngine::RenderSaturate(float* frames, unsigned long count, float a, float threshold,
                                float clip, float drive, float output) {
  const Saturator saturate(a, threshold, clip, drive, output);
  for (unsigned long i = 0; i < 2 * count; ++i) frames[i] = saturate(frames[i]);
}

namespace {

// The filter four frames at a time. It is linear: with the state
// s = (low, band) and the input x, a frame is s' = A s + b x, its output
// y = c.s + e x, where
//   A = [[1, f], [-f, 1 - f (f + q)]],  b = (0, f),
//   c = low (1, f) + band (-f, 1 - f (f + q)) + high (-1, -(f + q)),
//   e = dry + band f + high  (the mix's weights).
// Frame by frame each frame waits for the last (six roundings in a chain);
// here the outputs of a group come from the state before it side by side,
//   y_j = c A^j s + sum over k < j of c A^(j-1-k) b x_k + e x_j,
// and the state moves on once per group, s_4 = A^4 s + sum of A^(3-k) b x_k.
// The coefficients are worked out in double and rounded once; the output
// differs from the frame-by-frame filter's in the last bits only.
struct SvfGroupStep {
  static constexpr int kFrames = 4;
  float cs[kFrames][2];      // c A^j
  float cb[kFrames - 1];     // c A^m b
  float e;
  float a[2][2];             // A^4
  float ab[kFrames][2];      // A^(3-k) b

  SvfGroupStep(float f, float q, const FilterMix& m) {
    const double fd = f, qd = q;
    const double A[2][2] = {{1.0, fd}, {-fd, 1.0 - fd * (fd + qd)}};
    const double c[2] = {m.low - m.band * fd - m.high,
                         m.low * fd + m.band * (1.0 - fd * (fd + qd)) - m.high * (fd + qd)};
    e = static_cast<float>(m.dry + m.band * fd + m.high);
    double row[2] = {c[0], c[1]};  // c A^j
    double col[2] = {0.0, fd};     // A^m b
    double power[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
    for (int j = 0; j < kFrames; ++j) {
      cs[j][0] = static_cast<float>(row[0]);
      cs[j][1] = static_cast<float>(row[1]);
      ab[kFrames - 1 - j][0] = static_cast<float>(col[0]);
      ab[kFrames - 1 - j][1] = static_cast<float>(col[1]);
      if (j < kFrames - 1) cb[j] = static_cast<float>(c[0] * col[0] + c[1] * col[1]);
      const double r[2] = {row[0] * A[0][0] + row[1] * A[1][0], row[0] * A[0][1] + row[1] * A[1][1]};
      const double v[2] = {A[0][0] * col[0] + A[0][1] * col[1], A[1][0] * col[0] + A[1][1] * col[1]};
      double p[2][2];
      for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) p[i][k] = A[i][0] * power[0][k] + A[i][1] * power[1][k];
      }
      row[0] = r[0], row[1] = r[1], col[0] = v[0], col[1] = v[1];
      std::memcpy(power, p, sizeof power);
    }
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 2; ++k) a[i][k] = static_cast<float>(power[i][k]);
    }
  }

  // Four stereo frames in place, the two channels as the lanes of a pair
  // (the compiler's generic vectors: the same arithmetic on each lane).
  using Pair = float __attribute__((vector_size(8)));
  void operator()(float* frames, Pair& low, Pair& band) const {
    Pair x0, x1, x2, x3;
    std::memcpy(&x0, frames, sizeof x0);
    std::memcpy(&x1, frames + 2, sizeof x1);
    std::memcpy(&x2, frames + 4, sizeof x2);
    std::memcpy(&x3, frames + 6, sizeof x3);
    const Pair l = low, b = band;
    const Pair y0 = (cs[0][0] * l + cs[0][1] * b) + e * x0;
    const Pair y1 = (cs[1][0] * l + cs[1][1] * b) + (cb[0] * x0 + e * x1);
    const Pair y2 = (cs[2][0] * l + cs[2][1] * b) + (cb[1] * x0 + cb[0] * x1) + e * x2;
    const Pair y3 =
        (cs[3][0] * l + cs[3][1] * b) + (cb[2] * x0 + cb[1] * x1) + (cb[0] * x2 + e * x3);
    low = (a[0][0] * l + a[0][1] * b) + (ab[0][0] * x0 + ab[1][0] * x1) +
          (ab[2][0] * x2 + ab[3][0] * x3);
    band = (a[1][0] * l + a[1][1] * b) + (ab[0][1] * x0 + ab[1][1] * x1) +
           (ab[2][1] * x2 + ab[3][1] * x3);
    std::memcpy(frames, &y0, sizeof y0);
    std::memcpy(frames + 2, &y1, sizeof y1);
    std::memcpy(frames + 4, &y2, sizeof y2);
    std::memcpy(frames + 6, &y3, sizeof y3);
  }
};

}  // namespace

// Both channels in one pass, so that their recurrences run side by side; in
// groups of four frames, and the last one to four frames one by one (which
// leaves the last frame's high-pass in the state, as a restore expects it).
void TapeEngine::RenderFilter(float* frames, unsigned long count, FilterBlock<6>& state, float f,
                              float q, float dryMix, float lowMix, float bandMix, float highMix) {
  const FilterMix mix{dryMix, lowMix, bandMix, highMix};
  SvfChannel left{state.s[0], state.s[1], state.s[2]};
  SvfChannel right{state.s[3], state.s[4], state.s[5]};
  unsigned long i = 0;
  if (count > SvfGroupStep::kFrames) {
    const SvfGroupStep step(f, q, mix);
    SvfGroupStep::Pair low = {left.low, right.low}, band = {left.band, right.band};
    for (; i + SvfGroupStep::kFrames < count; i += SvfGroupStep::kFrames) {
      step(frames + 2 * i, low, band);
    }
    left.low = low[0], right.low = low[1], left.band = band[0], right.band = band[1];
  }
  for (; i < count; ++i) {
    frames[2 * i] = left(frames[2 * i], f, q, mix);
    frames[2 * i + 1] = right(frames[2 * i + 1], f, q, mix);
  }
  state = {{left.low, left.high, left.band, right.low, right.high, right.band}};
}

TapeEngine::ToneConstants TapeEngine::ToneStageConstants(const ParameterValues& P,
                                                         bool legacyFilter, unsigned long frames) {
  const float sr = m_sampleRate;
  ToneConstants t{};
  t.monoRead = ChoiceOf<TapeReadMode>(P[kTapeReadMode]) == TapeReadMode::Mono;

  const float crunch = P[kCrunch], drive = P[kDrive], post = P[kPostGain];
  t.crunch = crunch > 0.0f || drive > 0.0f || post != 0.0f;
  if (t.crunch) {
    t.crunchParams = m_crunchConstants.Get({crunch, drive, post}, [&] {
      const float c = crunch * 0.01f;
      const float d = std::pow(10.0f, drive * 0.05f);
      const float s = drive < 3.0f ? drive * 0.33333334f : 1.0f;
      return CrunchParams{1.0f - c, c * d, s * d * 0.28f, std::pow(10.0f, post * 0.05f)};
    });
  }

  const float w = 2.0f * sr;
  const float lowAmount = P[kLowCutAmount];
  t.lowCut = lowAmount > 0.0f;
  if (t.lowCut) {
    const float f = P[kLowCutFreq];
    const float g = (1.0f - lowAmount * 0.01f) * f;
    t.lowCutParams = {(g + w) / (f + w), (g - w) / (f + w), (f - w) / (f + w)};
  }
  const float highAmount = P[kHighCutAmount];
  t.highCut = highAmount > 0.0f;
  if (t.highCut) {
    const float f = P[kHighCutFreq];
    t.highCutParams = {w / (f + w), -w / (f + w), (f - w) / (f + w), 1.0f - highAmount * 0.01f};
  }

  t.saturation = P[kSaturationOnOff] != 0.0f;
  if (t.saturation) {
    const float shape = P[kSaturationShape];
    t.satDrive = 1.0f + P[kSaturation] * kSaturationDrivePerStep;
    t.satA = shape * kSaturationCubic;
    t.satClip = 1.5f - shape * 0.5f;
    t.satOutput = std::max(1.0f / t.satDrive, 0.125f);
  }

  // The filter LFO moves on with every call, whether or not the filter runs.
  constexpr float kTwoPi = 6.2831855f;
  float phase = m_filterLfoPhase + P[kFilterLfoSpeed] * frames * kTwoPi / sr;
  while (phase > kTwoPi) phase -= kTwoPi;
  m_filterLfoPhase = phase;
  t.mix = FilterMixFor(P[kFilterType]);
  t.filter = t.mix.dry != 1.0f;
  if (t.filter) {
    // The LFO swings the cutoff by up to "Filter LFO Depth" octaves of 1 + cutoff / 62.5.
    const float cutoff = P[kFilterCutoff], depth = P[kFilterLfoDepth], resonance = P[kFilterQ];
    double octaves = m_filterOctaves.Get({cutoff}, [&] { return std::log2(1.0 + cutoff * 0.016); });
    // Without depth the sine adds a zero, which leaves the sum as it is.
    if (depth != 0.0f) octaves += depth * std::sin(phase);
    const FilterCoefficients c = m_filterCoefficients.Get(
        {octaves, resonance, sr, legacyFilter ? 1.0 : 0.0}, [&] {
          const double fc = 62.5 * (std::exp2(octaves) - 1.0);
          double f;
          if (legacyFilter) {
            f = std::min(2.0 * std::sin(fc * M_PI / sr), 0.25);
          } else {
            f = 2.0 * std::sin(std::min(std::max(fc, 0.0) * M_PI / sr, M_PI / 4.0));
          }
          const double q = std::min({2.0 / f - f / 2.0, 2.0,
                                     2.0 * (1.0 - std::pow(static_cast<double>(resonance), 0.25))});
          return FilterCoefficients{static_cast<float>(fc), static_cast<float>(f),
                                    static_cast<float>(q)};
        });
    t.cutoffHz = c.cutoffHz;
    t.filterF = c.f;
    t.filterQ = c.q;
  }
  return t;
}
