// The editor alongside the host's other threads: automation arriving from
// another thread during a drag, and repeated opening and closing leaving the
// process's threads and file descriptors as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/gui/GuiTestSupport.h"
#include "tests/support/ProcessThreads.h"
#include "tools/vsthost/PluginHost.h"

namespace {

using guitest::EditorFixture;
using guitest::IdleAWhile;
using guitest::IdleUntil;
using guitest::Probe;

int OpenFileDescriptors() {
  int n = 0;
  std::error_code error;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd", error)) {
    ++n;
  }
  return n;
}

class ViewGuiThreaded : public EditorFixture {};

TEST_F(ViewGuiThreaded, AutomationFromAnotherThreadDuringADragReachesTheControlInOrder) {
  Probe* a = nullptr;
  Open(200, 100, [&](OD::Manager& m) {
    a = new Probe(&m, &log, "A", 10, 20, 50, 40);
    m.Root()->AddChild(a);
    m.AddToListener(a, m.Parameters()[1]);
  });
  PointAt(20, 30, 100);
  driver->Button(1, true);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return !log.empty(); }));
  std::atomic<bool> stop{false};
  std::thread automation([&] {
    for (int i = 0; !stop.load(); i = (i + 1) % 100) {
      effect->setParameter(1, static_cast<float>(i) / 100.0f);
      std::this_thread::yield();
    }
  });
  for (int x = 21; x < 40; ++x) {
    PointAt(static_cast<float>(x), 30, 100);
    Editor().idle();
  }
  stop = true;
  automation.join();
  effect->setParameter(1, 0.5f);
  driver->Button(1, false);
  ASSERT_TRUE(IdleUntil(Editor(), [&] { return log.back().what == "Up"; }));
  int drags = 0, params = 0;
  for (const auto& call : log) {
    EXPECT_EQ("A", call.element);
    drags += call.what == "Drag";
    params += call.what == "Param";
  }
  EXPECT_GT(drags, 0);
  EXPECT_GT(params, 0);
  // The last change made before the release reached the control before it.
  const auto lastParam = std::find_if(log.rbegin(), log.rend(),
                                      [](const auto& call) { return call.what == "Param"; });
  EXPECT_FLOAT_EQ(effect->GetParameterValue(1), lastParam->value);
}

TEST_F(ViewGuiThreaded, OpeningAndClosingFiftyTimesLeavesThreadsAndDescriptorsAsTheyWere) {
  process_threads::StartSanitizerHelpers();
  // The first opening loads the GL driver, which stays: count after it.
  Open(200, 100, [&](OD::Manager& m) { m.Root()->AddChild(new Probe(&m, &log, "A", 1, 1, 5, 5)); });
  IdleAWhile(Editor());
  effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
  const int threads = process_threads::Count();
  const int descriptors = OpenFileDescriptors();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(1, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow), 0.0f));
    Editor().idle();
    effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
  }
  EXPECT_EQ(threads, process_threads::SettleCount(threads));
  EXPECT_EQ(descriptors, OpenFileDescriptors());
}

// Debian's ZamDelay has an OpenGL editor of its own: opening it in the test
// host proves the editor opcodes and the rectangle as the host declares them.
TEST(HostEditorGuiThreaded, ZamDelaysEditorOpensIdlesAndClosesInTheTestHost) {
  const char* path = "/usr/lib/vst/ZamDelay-vst.so";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed (zam-plugins)";
  std::string why;
  if (!xtest::Driver::Open(&why)) GTEST_SKIP() << why;
  std::string error;
  auto host = vsthost::PluginHost::Load(path, &error);
  ASSERT_NE(nullptr, host) << error;
  ASSERT_TRUE(host->HasEditor());
  int width = 0, height = 0;
  ASSERT_TRUE(host->EditorSize(&width, &height)) << "the rectangle comes before the editor opens";
  EXPECT_GT(width, 1);
  EXPECT_GT(height, 1);
  process_threads::StartSanitizerHelpers();
  const int threads = process_threads::Count();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(host->OpenEditor(&error)) << error;
    for (int i = 0; i < 10; ++i) {
      host->IdleEditor();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host->CloseEditor();
    EXPECT_FALSE(host->EditorOpen());
  }
  EXPECT_EQ(threads, process_threads::SettleCount(threads));
}

}  // namespace
