/*
 * Builds test signals and measures outputs. Impulse, Sine and Noise make fresh buffers, and Noise
 * repeats for the same seed. AddPulse adds a raised-cosine bump into an existing buffer.
 * EnergyCentre, Peak and Amplitude measure a window of samples, and AllFinite checks every channel
 * for NaN or infinity.
 */
#include "tests/support/Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

std::vector<float> Impulse(long frames, long at, float value) {
  std::vector<float> signal(frames, 0.0f);
  // A position outside the buffer leaves the signal all silent.
  if (at >= 0 && at < frames) signal[at] = value;
  return signal;
}

std::vector<float> Sine(long frames, double hz, double sampleRate, float amplitude) {
  std::vector<float> signal(frames);
  for (long i = 0; i < frames; ++i) {
    // The phase is computed from the index, not summed, so it does not drift over long buffers.
    signal[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / sampleRate));
  }
  return signal;
}

std::vector<float> Noise(long frames, unsigned seed, float amplitude) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> signal(frames);
  for (float& s : signal) s = uniform(random);
  return signal;
}

void AddPulse(std::vector<float>& s, long centre, float height, int halfWidth) {
  for (long n = -halfWidth; n <= halfWidth; ++n) {
    // The weight rises from 0 at ±halfWidth to height at the centre: halfWidth 2 adds 0, 0.5, 1,
    // 0.5 and 0 times height.
    s[centre + n] +=
        height * 0.5f * (1.0f + std::cos(static_cast<float>(M_PI) * n / static_cast<float>(halfWidth)));
  }
}

// Gives the energy-weighted mean index over the rounded, clamped range, or -1 when it holds no
// energy. For example, s[10] = s[12] = 1 gives 11. sum is the plain sum of the samples.
Arrival EnergyCentre(const std::vector<float>& s, double from, double to) {
  double weighted = 0.0, energy = 0.0, sum = 0.0;
  const long begin = std::max(0L, std::lround(from));
  const long end = std::min<long>(std::lround(to), static_cast<long>(s.size()));
  for (long i = begin; i < end; ++i) {
    weighted += i * double{s[i]} * s[i];
    energy += double{s[i]} * s[i];
    sum += s[i];
  }
  return {energy > 0.0 ? weighted / energy : -1.0, energy, sum};
}

bool AllFinite(const Channels& channels) {
  for (const auto& channel : channels) {
    for (float s : channel) {
      if (!std::isfinite(s)) return false;
    }
  }
  return true;
}

float Peak(const std::vector<float>& s, long from, long to) {
  float peak = 0.0f;
  for (long i = std::max(0L, from); i < std::min<long>(to, static_cast<long>(s.size())); ++i) {
    peak = std::max(peak, std::fabs(s[i]));
  }
  return peak;
}

double Amplitude(const std::vector<float>& s, long from, long frames, double hz, double sampleRate) {
  double in = 0.0, quad = 0.0;
  for (long n = from; n < from + frames; ++n) {
    const double w = 2.0 * M_PI * hz * n / sampleRate;
    in += s[n] * std::sin(w);
    quad += s[n] * std::cos(w);
  }
  // Correlating with both sine and cosine makes the result independent of phase. A sine of
  // amplitude 0.5 over whole cycles gives in ≈ 0.25·frames, and 2·0.25·frames/frames = 0.5.
  return 2.0 * std::hypot(in, quad) / frames;
}
