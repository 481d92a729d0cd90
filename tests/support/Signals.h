// Test signals, and the channels a test feeds a processor and gets back.
#pragma once

#include <vector>

using Channels = std::vector<std::vector<float>>;

std::vector<float> Impulse(long frames, long at, float value = 1.0f);
std::vector<float> Sine(long frames, double hz, double sampleRate, float amplitude);
std::vector<float> Noise(long frames, unsigned seed, float amplitude);

// A smooth pulse added at centre: a raised cosine halfWidth frames each side.
// Unlike a one-frame click it keeps its shape when recorded and read at any
// tape speed; the wider it is, the closer interpolation keeps its sum.
void AddPulse(std::vector<float>& s, long centre, float height, int halfWidth);

// Where the energy of s in [from, to) lies on average (-1 when there is
// none), how much there is, and the sum of the samples (which interpolation,
// unlike the energy, keeps).
struct Arrival {
  double at, energy, sum;
};
Arrival EnergyCentre(const std::vector<float>& s, double from, double to);

// True when no sample of any channel is a NaN or an infinity.
bool AllFinite(const Channels& channels);
// The largest magnitude in [from, to), clipped to the signal.
float Peak(const std::vector<float>& s, long from, long to);
// The amplitude of the hz component of s over [from, from + frames), which
// should hold a whole number of its periods.
double Amplitude(const std::vector<float>& s, long from, long frames, double hz, double sampleRate);
