// Test signals, and the channels a test feeds a processor and gets back.
#pragma once

#include <vector>

using Channels = std::vector<std::vector<float>>;

std::vector<float> Impulse(long frames, long at, float value = 1.0f);
std::vector<float> Sine(long frames, double hz, double sampleRate, float amplitude);
std::vector<float> Noise(long frames, unsigned seed, float amplitude);
