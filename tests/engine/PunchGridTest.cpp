// Punches on the host's beat grid, for every grid and every length, in
// 4/4, 3/4, 6/8 and 7/8. What a listener notices: a take pressed between
// grid points starts recording on the next one, and a release ends it either
// after the next whole number of quanta ("LengthQ") or on the next grid
// position ("PositionQ"); the loop is then that long ("Delay Time").
//
// The expected frames come from the tempo, the signature and the grid alone:
// a bar is 4 N / M quarter notes; "4 Bars" and "2 Bars" points are whole
// multiples of four or two bars from the song's start, "1 Bar" is the next
// bar line, and a note value's points count from the bar line before.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/EngineHarness.h"

namespace {

constexpr double kSr = 44100.0;
constexpr double kTempo = 187.5;                  // a quarter note is 14112 frames,
constexpr double kQuarter = kSr * 60.0 / kTempo;  // a 1/128 note 441
constexpr double kPressOffset = 1.3;              // quarter notes into the press's bar
constexpr double kReleaseAfter = 0.7 * kQuarter;  // frames into the take
constexpr float kRampStep = 1.0f / (1 << 20);     // the input: its frame index, scaled

struct Signature {
  const char* name;
  int numerator, denominator;
};
constexpr Signature kSignatures[] = {
    {"FourFour", 4, 4}, {"ThreeFour", 3, 4}, {"SixEight", 6, 8}, {"SevenEight", 7, 8}};

// "Punch Out Quantize" in the order of its values; "Punch In Quantize" has
// "None" before them.
constexpr const char* kGridNames[] = {"4Bars",  "2Bars", "1Bar", "Half", "Quarter",
                                      "Eighth", "16th",  "32nd", "64th", "128th"};
constexpr int kGrids = 10;

double BarLength(const Signature& s) {
  return 4.0 * s.numerator / s.denominator;
}

// The length of a grid's quantum in quarter notes.
double Quantum(int grid, double bar) {
  if (grid < 3) return bar * (grid == 0 ? 4 : grid == 1 ? 2 : 1);
  return 2.0 / (1 << (grid - 3));  // "1/2" is two quarter notes
}

// The first grid point after position p (quarter notes) in the bar that
// starts at b.
double NextPoint(int grid, double p, double b, double bar) {
  if (grid < 2) {  // every four or two bars from the start of the song
    const double span = Quantum(grid, bar);
    return span * (std::floor(b / span) + 1.0);
  }
  if (grid == 2) return b + bar;
  const double v = Quantum(grid, bar);
  return b + v * (std::floor((p - b) / v) + 1.0);
}

enum class OutType { LengthQ = 2, PositionQ = 3 };  // "Punch Out Type"

struct PunchCase {
  const Signature* signature;
  int inGrid, outGrid;  // indices into kGridNames
  OutType type;
};

class PunchGrid : public ::testing::TestWithParam<PunchCase> {};

TEST_P(PunchGrid, TakeStartsOnTheGridAndEndsOnItsQuantum) {
  const PunchCase c = GetParam();
  const double bar = BarLength(*c.signature);
  // The press falls in bar 4, where the next "4 Bars", "2 Bars" and "1 Bar"
  // points all differ (bars 8, 6 and 5), or, for note values, in bar 5,
  // which in 3/4, 6/8 and 7/8 starts off the song's grid of half notes.
  const double b0 = (c.inGrid < 3 ? 4 : 5) * bar;
  const double p0 = b0 + kPressOffset;
  // Frames from the press to a position, the way a host's frames count.
  auto framesTo = [&](double ppq) { return (ppq - p0) * kQuarter; };

  const double startPpq = NextPoint(c.inGrid, p0, b0, bar);
  const double expectedStart = framesTo(startPpq);
  const long release = std::lround(std::floor(expectedStart) + kReleaseAfter);
  // The release's bar, and the grid position it waits for.
  const double releasePpq = p0 + release / kQuarter;
  const double releaseBar = std::floor(releasePpq / bar + 1e-9) * bar;
  const double endPpq = NextPoint(c.outGrid, releasePpq, releaseBar, bar);
  // The take ends within a quantum of the release, or at the grid position;
  // the run goes on a little past that.
  const long end = c.type == OutType::LengthQ
                       ? release + std::lround(Quantum(c.outGrid, bar) * kQuarter) + 2000
                       : std::lround(framesTo(endPpq)) + 2000;

  EngineHarness engine;
  engine.Set(kSaturationOnOff, 0.0f);
  engine.StartTransport(kTempo, p0, c.signature->numerator, c.signature->denominator);
  engine.Set(kPunchInQuantize, static_cast<float>(c.inGrid + 1));
  engine.Set(kPunchOutQuantize, static_cast<float>(c.outGrid));
  engine.Set(kPunchOutType, static_cast<float>(c.type));
  engine.Set(kTapRecord, 1.0f);
  std::vector<float> ramp(end);
  for (long i = 0; i < end; ++i) ramp[i] = i * kRampStep;
  auto part = [&](long from, long to) {
    const std::vector<float> s(ramp.begin() + from, ramp.begin() + to);
    return Channels{s, s};
  };
  engine.Run(part(0, release), 441);
  EXPECT_EQ(engine.core().Data().PendingPunch, 0) << "the take should have started";
  engine.Set(kTapRecord, 0.0f);
  engine.Run(part(release, end), 441);
  EXPECT_EQ(engine.core().Data().PendingPunch, 0) << "the release should have come";
  EXPECT_EQ(engine.Get(kTapRecord), 0.0f);

  // The take recorded from tape frame 0: what is there is the input of the
  // frame it started on.
  const double started = engine.core().TapeData()[0] / kRampStep;
  EXPECT_NEAR(started, expectedStart, 1.0) << "start expected at position " << startPpq;

  // Its length, as the loop's "Delay Time".
  double expectedLength;
  if (c.type == OutType::LengthQ) {
    const double q = std::trunc(Quantum(c.outGrid, bar) * kQuarter);
    const double taken = release - started;
    expectedLength = std::ceil(taken / q) * q;
  } else {
    expectedLength = framesTo(endPpq) - started;
  }
  EXPECT_NEAR(engine.Get(kDelayTime) * kSr, expectedLength, 1.0)
      << (c.type == OutType::LengthQ ? "a whole number of quanta" : "ends at position ")
      << (c.type == OutType::LengthQ ? 0.0 : endPpq);
}

// Every signature, every punch-in grid and every punch-out grid for both
// grid-quantised types: "LengthQ" pairs each punch-in grid with the same
// punch-out grid, "PositionQ" with the reverse order.
std::vector<PunchCase> AllCases() {
  std::vector<PunchCase> cases;
  for (const Signature& s : kSignatures) {
    for (int g = 0; g < kGrids; ++g) {
      cases.push_back({&s, g, g, OutType::LengthQ});
      cases.push_back({&s, g, kGrids - 1 - g, OutType::PositionQ});
    }
  }
  return cases;
}

std::string CaseName(const testing::TestParamInfo<PunchCase>& info) {
  const PunchCase& c = info.param;
  return std::string(c.signature->name) + "_In" + kGridNames[c.inGrid] +
         (c.type == OutType::LengthQ ? "_LengthQ" : "_PositionQ") + kGridNames[c.outGrid];
}

INSTANTIATE_TEST_SUITE_P(Grids, PunchGrid, testing::ValuesIn(AllCases()), CaseName);

TEST(PunchGridCases, TheTableCoversEveryValueOfBothGrids) {
  const ValueStringList* in = ValueStringsFor(kPunchInQuantize);
  const ValueStringList* out = ValueStringsFor(kPunchOutQuantize);
  ASSERT_EQ(in->count, kGrids + 1);  // and "None"
  ASSERT_EQ(out->count, kGrids);
  // The grids in the table's order, as the host shows them.
  const char* const shown[kGrids] = {"4 Bars", "2 Bars", "1 Bar", "1/2",  "1/4",
                                     "1/8",    "1/16",   "1/32",  "1/64", "1/128"};
  for (int g = 0; g < kGrids; ++g) {
    EXPECT_STREQ(out->strings[g], shown[g]);
    EXPECT_STREQ(in->strings[g + 1], shown[g]);
  }
  EXPECT_STREQ(ValueStringsFor(kPunchOutType)->strings[static_cast<int>(OutType::LengthQ)],
               "LengthQ");
  EXPECT_STREQ(ValueStringsFor(kPunchOutType)->strings[static_cast<int>(OutType::PositionQ)],
               "PositionQ");
}

}  // namespace
