#include "shell/Lv2Transport.h"

#include <cmath>

namespace {

// Bounds beyond which a value is taken as nonsense rather than as music.
constexpr double kMaxTempo = 10000.0;
constexpr double kMaxSpeed = 1000.0;
constexpr double kMaxBeatsPerBar = 1024.0;
constexpr double kMaxBeatUnit = 256.0;
constexpr double kMaxBar = 1e12;

}  // namespace

void Lv2Transport::Apply(const PositionUpdate& u) {
  if (u.hasTempo && std::isfinite(u.tempo) && u.tempo > 0.0 && u.tempo <= kMaxTempo) {
    m_tempo = u.tempo;
  }
  if (u.hasSpeed && std::isfinite(u.speed) && std::fabs(u.speed) <= kMaxSpeed) m_speed = u.speed;
  if (u.hasBeatUnit && std::isfinite(u.beatUnit) && u.beatUnit >= 1.0 &&
      u.beatUnit <= kMaxBeatUnit && u.beatUnit == std::floor(u.beatUnit)) {
    m_beatUnit = static_cast<int32_t>(u.beatUnit);
  }
  if (u.hasBeatsPerBar && std::isfinite(u.beatsPerBar) && u.beatsPerBar > 0.0 &&
      u.beatsPerBar <= kMaxBeatsPerBar) {
    m_beatsPerBar = u.beatsPerBar;
  }
  // A position needs both its bar and its beat, and the beat lies in the bar.
  if (u.hasBar && u.hasBarBeat && std::isfinite(u.bar) && u.bar >= 0.0 && u.bar <= kMaxBar &&
      std::isfinite(u.barBeat) && u.barBeat >= 0.0 &&
      (m_beatsPerBar == 0.0 || u.barBeat < m_beatsPerBar)) {
    m_hasBar = true;
    m_bar = std::floor(u.bar);
    m_barBeat = u.barBeat;
  }
}

void Lv2Transport::Advance(uint32_t frames, double sampleRate) {
  if (!m_hasBar || m_tempo <= 0.0 || m_speed == 0.0 || sampleRate <= 0.0) return;
  // The tempo counts quarters; the bar counts notes of the beat unit.
  const double beatsPerQuarter = m_beatUnit > 0 ? m_beatUnit / 4.0 : 1.0;
  m_barBeat += frames / sampleRate * m_tempo / 60.0 * beatsPerQuarter * m_speed;
  if (m_beatsPerBar <= 0.0) return;
  const double bars = std::floor(m_barBeat / m_beatsPerBar);
  m_bar = std::fmax(m_bar + bars, 0.0);
  m_barBeat -= bars * m_beatsPerBar;
}

TransportInfo Lv2Transport::Info() const {
  TransportInfo info;
  // Quarter notes per beat: 1 for x/4, 0.5 for x/8; taken as 1 while the
  // signature is unknown.
  const double quarters = m_beatUnit > 0 ? 4.0 / m_beatUnit : 1.0;
  info.tempoValid = m_tempo > 0.0;
  info.tempo = m_tempo;
  info.signatureValid =
      m_beatsPerBar > 0.0 && m_beatUnit > 0 && m_beatsPerBar == std::floor(m_beatsPerBar);
  info.numerator = info.signatureValid ? static_cast<int32_t>(m_beatsPerBar) : 0;
  info.denominator = info.signatureValid ? m_beatUnit : 0;
  if (m_hasBar && m_beatsPerBar > 0.0) {
    info.barStartValid = info.positionValid = true;
    info.barStart = m_bar * m_beatsPerBar * quarters;
    info.position = info.barStart + m_barBeat * quarters;
  }
  info.playing = m_speed != 0.0;
  return info;
}
