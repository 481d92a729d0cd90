// The meter law, shared by the level meters and the input trigger: the log
// of a block's mean square, so that a mean square of 5.01e-7 (about -63 dB)
// reads 0. The normal scale reads 1 at about -3 dB; the sensitive one, for
// quiet inputs, reads 1 at a mean square of about 4.8e-4 (about -33 dB).
//
// Threads: pure functions, called by the audio thread for the meters and the
// input trigger; any thread may call them.
#pragma once

#include <cmath>

namespace meters {

inline constexpr float kFloor = 5.01e-7f;

struct Scale {
  float scale, offset;
};
inline constexpr Scale kNormal{0.16666667f, 1.05f};
inline constexpr Scale kSensitive{0.33454713f, 2.107647f};

// The meter reading of a mean square.
inline float Level(double meanSquare, Scale s) {
  return static_cast<float>(std::log10(meanSquare + kFloor)) * s.scale + s.offset;
}

// The same reading kept in double precision, as the input trigger compares it.
inline double LevelDouble(double meanSquare, Scale s) {
  return std::log10(meanSquare + static_cast<double>(kFloor)) * static_cast<double>(s.scale) +
         static_cast<double>(s.offset);
}

}  // namespace meters
