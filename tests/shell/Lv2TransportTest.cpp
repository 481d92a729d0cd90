// The host's transport as an LV2 host tells it (time:Position), turned into
// the quarter notes the engine speaks, and carried on between the host's
// messages at the tempo and speed last told.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/Lv2Transport.h"

namespace {

constexpr double kRate = 48000.0;

PositionUpdate At(double bar, double barBeat, double beatsPerBar, double beatUnit, double tempo,
                  double speed = 1.0) {
  PositionUpdate u;
  u.hasBar = u.hasBarBeat = u.hasBeatsPerBar = u.hasBeatUnit = u.hasTempo = u.hasSpeed = true;
  u.bar = bar, u.barBeat = barBeat, u.beatsPerBar = beatsPerBar, u.beatUnit = beatUnit;
  u.tempo = tempo, u.speed = speed;
  return u;
}

// A beat of the bar is the note of the beat unit (in x/8 half a quarter
// note); the tempo counts quarter notes in every signature, as Ardour sends it.
struct SignatureCase {
  const char* name;
  double beatsPerBar, beatUnit, tempo;
  double barQuarters;
};
constexpr SignatureCase kSignatures[] = {
    {"4/4", 4, 4, 120, 4},   {"3/4", 3, 4, 90, 3},     {"6/8", 6, 8, 90, 3},
    {"7/8", 7, 8, 105, 3.5}, {"12/8", 12, 8, 60, 6},   {"5/2", 5, 2, 60, 10},
    {"2/2", 2, 2, 200, 4},   {"9/16", 9, 16, 75, 2.25},
};

TEST(Lv2Transport, PositionsInQuarterNotesForEverySignature) {
  for (const SignatureCase& c : kSignatures) {
    SCOPED_TRACE(c.name);
    Lv2Transport t;
    t.Apply(At(3, 1.5, c.beatsPerBar, c.beatUnit, c.tempo));
    TransportInfo info = t.Info();
    ASSERT_TRUE(info.tempoValid && info.positionValid && info.barStartValid && info.signatureValid);
    EXPECT_DOUBLE_EQ(info.tempo, c.tempo);
    EXPECT_EQ(info.numerator, static_cast<int>(c.beatsPerBar));
    EXPECT_EQ(info.denominator, static_cast<int>(c.beatUnit));
    EXPECT_DOUBLE_EQ(info.barStart, 3 * c.barQuarters);
    EXPECT_DOUBLE_EQ(info.position, 3 * c.barQuarters + 1.5 * 4 / c.beatUnit);
    EXPECT_TRUE(info.playing);

    // One and a half bars later, told by nobody: the plug-in counts on.
    const double barSeconds = c.barQuarters * 60.0 / c.tempo;
    t.Advance(static_cast<uint32_t>(std::lround(1.5 * barSeconds * kRate)), kRate);
    info = t.Info();
    EXPECT_NEAR(info.position, 4.5 * c.barQuarters + 1.5 * 4 / c.beatUnit, 1e-6);
    const double barStart = info.position - info.barStart;
    EXPECT_GE(barStart, 0.0);
    EXPECT_LT(barStart, c.barQuarters);
    EXPECT_NEAR(std::fmod(info.barStart, c.barQuarters), 0.0, 1e-9);
  }
}

TEST(Lv2Transport, StoppedTransportStaysWhereItIs) {
  Lv2Transport t;
  t.Apply(At(2, 1, 4, 4, 120, 0.0));
  t.Advance(48000, kRate);
  EXPECT_FALSE(t.Info().playing);
  EXPECT_DOUBLE_EQ(t.Info().position, 9.0);
  // Half speed: half the beats.
  PositionUpdate half;
  half.hasSpeed = true, half.speed = 0.5;
  t.Apply(half);
  t.Advance(48000, kRate);  // a second at 120 BPM and half speed: one beat
  EXPECT_NEAR(t.Info().position, 10.0, 1e-9);
}

TEST(Lv2Transport, NothingKnownBeforeTheHostSaysIt) {
  Lv2Transport t;
  t.Advance(4800, kRate);
  const TransportInfo info = t.Info();
  EXPECT_FALSE(info.tempoValid || info.positionValid || info.barStartValid || info.signatureValid ||
               info.playing);
}

// Each field that makes no sense leaves what was known before.
TEST(Lv2Transport, NonsenseLeavesEachFieldAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    void (*set)(PositionUpdate&, double nan, double inf);
  };
  const Case cases[] = {
      {"tempo NaN", [](PositionUpdate& u, double n, double) { u.hasTempo = true, u.tempo = n; }},
      {"tempo 0", [](PositionUpdate& u, double, double) { u.hasTempo = true, u.tempo = 0; }},
      {"tempo huge", [](PositionUpdate& u, double, double) { u.hasTempo = true, u.tempo = 1e9; }},
      {"speed infinite",
       [](PositionUpdate& u, double, double i) { u.hasSpeed = true, u.speed = i; }},
      {"beat unit 0",
       [](PositionUpdate& u, double, double) { u.hasBeatUnit = true, u.beatUnit = 0; }},
      {"beat unit 2.5",
       [](PositionUpdate& u, double, double) { u.hasBeatUnit = true, u.beatUnit = 2.5; }},
      {"beats per bar -4",
       [](PositionUpdate& u, double, double) { u.hasBeatsPerBar = true, u.beatsPerBar = -4; }},
      {"bar -1", [](PositionUpdate& u, double,
                    double) { u.hasBar = u.hasBarBeat = true, u.bar = -1, u.barBeat = 0; }},
      {"bar NaN", [](PositionUpdate& u, double n,
                     double) { u.hasBar = u.hasBarBeat = true, u.bar = n, u.barBeat = 0; }},
      {"bar beat 4 of 4", [](PositionUpdate& u, double,
                             double) { u.hasBar = u.hasBarBeat = true, u.bar = 1, u.barBeat = 4; }},
      {"bar without its beat",
       [](PositionUpdate& u, double, double) { u.hasBar = true, u.bar = 7; }},
  };
  for (const Case& c : cases) {
    Lv2Transport t;
    t.Apply(At(2, 1, 4, 4, 120));
    const TransportInfo before = t.Info();
    PositionUpdate u;
    c.set(u, nan, inf);
    t.Apply(u);
    const TransportInfo after = t.Info();
    EXPECT_EQ(after.tempo, before.tempo) << c.name;
    EXPECT_EQ(after.position, before.position) << c.name;
    EXPECT_EQ(after.barStart, before.barStart) << c.name;
    EXPECT_EQ(after.numerator, before.numerator) << c.name;
    EXPECT_EQ(after.denominator, before.denominator) << c.name;
    EXPECT_EQ(after.playing, before.playing) << c.name;
  }
}

}  // namespace
