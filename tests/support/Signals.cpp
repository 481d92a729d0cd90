#include "tests/support/Signals.h"

#include <cmath>
#include <random>

std::vector<float> Impulse(long frames, long at, float value) {
  std::vector<float> signal(frames, 0.0f);
  if (at >= 0 && at < frames) signal[at] = value;
  return signal;
}

std::vector<float> Sine(long frames, double hz, double sampleRate, float amplitude) {
  std::vector<float> signal(frames);
  for (long i = 0; i < frames; ++i) {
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
