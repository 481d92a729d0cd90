// Two editors in one process: each render thread has its own GL context and
// its own fonts, and their faces and glyphs are made at the same time. Under
// the glyph lock each draws exactly what it draws alone.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/Font.h"
#include "gui/StaticText.h"
#include "tests/gui/GlTestContext.h"

namespace {

const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kWidth = 256, kHeight = 64;
constexpr int kRounds = 4;

// The characters a font preloads: printable ASCII.
const std::string kPreloaded = [] {
  std::string text;
  for (char c = ' '; c <= '~'; ++c) text += c;
  return text;
}();

struct Drawn {
  std::string skipped;  // why nothing could be drawn
  std::vector<uint8_t> pixels;
};

// Debian 12's Mesa software renderer corrupts its heap now and then when two
// threads render at once into contexts of two display connections, without
// any of our code too (plain textured quads and a read-back: 30 runs of 100
// aborted). So the two threads' GL work takes turns under this lock, while
// what the glyph lock serialises, making faces and glyphs, still happens on
// both threads at once.
std::mutex g_mesaTurn;

// What one render thread does from GL start-up to shut-down: make its font
// and every glyph of the preloaded range, preload it, draw a line directly
// and one batched, and unload it.
Drawn RenderThread(int size, std::latch* start) {
  std::unique_lock<std::mutex> turn(g_mesaTurn);
  auto gl = std::make_unique<test_gl::Context>(kWidth, kHeight);
  turn.unlock();
  if (start != nullptr) start->arrive_and_wait();
  if (!gl->Ok()) return {gl->Why(), {}};
  auto font = std::make_unique<OD::Font>(kSans, size);
  font->GetStringWidth(kPreloaded.c_str());  // makes the glyphs, as Preload does
  turn.lock();
  font->Preload();
  gl->Begin2d();
  glColor4f(1, 1, 1, 1);
  font->Draw("Veltrane 2.1.2", 4.5f, 8.5f);
  const OD::Vec4 white{1, 1, 1, 1};
  OD::StaticText text(nullptr, [&] { return static_cast<const OD::Font*>(font.get()); });
  text.Add("Feedback", 4, 36, &white);
  text.Render2d();
  Drawn drawn{"", gl->ReadPixels()};
  font->Unload();
  font.reset();
  gl.reset();
  return drawn;
}

struct PairCase {
  int first, second;
};

class FontThreaded : public ::testing::TestWithParam<PairCase> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "needs DejaVu Sans (fonts-dejavu-core)";
  }
};

TEST_P(FontThreaded, TwoRenderThreadsDrawWhatEachDrawsAlone) {
  const PairCase c = GetParam();
  // Alone, one after the other.
  Drawn alone[2];
  std::thread([&] { alone[0] = RenderThread(c.first, nullptr); }).join();
  if (!alone[0].skipped.empty()) GTEST_SKIP() << "needs OpenGL: " << alone[0].skipped;
  std::thread([&] { alone[1] = RenderThread(c.second, nullptr); }).join();
  int ink = 0;
  for (uint8_t byte : alone[0].pixels) ink += byte != 0;
  ASSERT_GT(ink, 100);

  for (int round = 0; round < kRounds; ++round) {
    Drawn together[2];
    std::latch start(2);
    std::thread a([&] { together[0] = RenderThread(c.first, &start); });
    std::thread b([&] { together[1] = RenderThread(c.second, &start); });
    a.join();
    b.join();
    EXPECT_TRUE(together[0].pixels == alone[0].pixels) << "round " << round << ", first";
    EXPECT_TRUE(together[1].pixels == alone[1].pixels) << "round " << round << ", second";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FontThreaded,
                         ::testing::Values(PairCase{12, 12}, PairCase{10, 17}));

TEST(FontThreadedLifetime, FontsMadeAndDeletedOnManyThreadsMeasureTheSame) {
  if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "needs DejaVu Sans (fonts-dejavu-core)";
  const float expected = OD::Font(kSans, 12).GetStringWidth("Ping Pong Delay");
  constexpr int kThreads = 4;
  std::vector<float> widths(kThreads * kRounds);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        OD::Font font(kSans, 12);
        widths[t * kRounds + round] = font.GetStringWidth("Ping Pong Delay");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (float width : widths) EXPECT_EQ(width, expected);
}

}  // namespace
