// Which parts of the tape have been written since it was last empty, kept in
// a fixed number of equal regions. A clear wipes only the regions written:
// an hour of tape of which ten seconds were used is cleared by wiping those
// ten seconds, and memory never written is never touched.
//
// Threads: the engine's own state. The audio thread marks and wipes while it
// processes; the host's main thread resets it only while no block runs (a
// tape made at prepare). Nothing here allocates, locks or waits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

class WrittenRegions {
 public:
  static constexpr int kRegions = 4096;

  // An empty tape of `frames` frames.
  void Reset(int32_t frames) {
    m_frames = std::max<int32_t>(frames, 1);
    m_regionFrames = (m_frames + kRegions - 1) / kRegions;
    std::memset(m_bits, 0, sizeof m_bits);
    ++m_serial;
  }

  // The write head travelled from `from` to `to` (positions in [0, frames]),
  // forward or in reverse, across the end of the tape if it wrapped. Every
  // frame it may have written, with the interpolation's neighbours, is marked.
  void MarkTravel(double from, double to, bool reverse) {
    if (reverse) std::swap(from, to);
    if (to >= from) {
      Mark(from, to);
    } else {  // across the end of the tape
      Mark(from, m_frames);
      Mark(0.0, to);
    }
  }

  void MarkAll() {
    std::memset(m_bits, 0xff, sizeof m_bits);
    ++m_serial;
  }
  // Frames first..first+count-1 (within the tape), and nothing around them.
  void MarkFramesExactly(int32_t first, int32_t count) {
    if (count > 0) MarkFrames(std::max(first, 0), std::min(first + count - 1, m_frames - 1));
  }
  // The whole map, kRegions bits, region r in bit r % 64 of word r / 64.
  const uint64_t* Bits() const { return m_bits; }
  void SetBits(const uint64_t* bits) {
    std::memcpy(m_bits, bits, sizeof m_bits);
    ++m_serial;
  }
  // Changes whenever the map does (and only then, but for a reset or a
  // wholesale change that leaves it as it was): who copies the map after
  // every block copies it only when this moved on.
  uint32_t Serial() const { return m_serial; }

  int32_t RegionFrames() const { return m_regionFrames; }
  int RegionOf(int32_t frame) const { return frame / m_regionFrames; }
  bool Written(int region) const { return (m_bits[region >> 6] >> (region & 63)) & 1u; }
  void Forget(int region) {
    m_bits[region >> 6] &= ~(uint64_t{1} << (region & 63));
    ++m_serial;
  }

 private:
  // Frames a write may reach beyond the head's positions: the interpolating
  // writer's neighbour and skip-fill frames, with room to spare.
  static constexpr int32_t kReach = 4;

  void Mark(double from, double to) {
    const int32_t first = static_cast<int32_t>(std::floor(std::max(from, -1.0))) - kReach;
    const int32_t last =
        static_cast<int32_t>(std::ceil(std::min(to, static_cast<double>(m_frames)))) + kReach;
    MarkFrames(std::max(first, 0), std::min(last, m_frames - 1));
    if (first < 0) MarkFrames(std::max(m_frames + first, 0), m_frames - 1);
    if (last >= m_frames) MarkFrames(0, std::min(last - m_frames, m_frames - 1));
  }

  void MarkFrames(int32_t first, int32_t last) {
    uint64_t added = 0;
    for (int r = RegionOf(first), end = RegionOf(last); r <= end; ++r) {
      const uint64_t bit = uint64_t{1} << (r & 63);
      added |= bit & ~m_bits[r >> 6];
      m_bits[r >> 6] |= bit;
    }
    m_serial += added != 0;
  }

  int32_t m_frames = 1;
  int32_t m_regionFrames = 1;
  uint64_t m_bits[kRegions / 64] = {};
  uint32_t m_serial = 0;
};
