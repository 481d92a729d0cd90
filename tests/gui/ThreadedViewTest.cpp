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

// Last: Xlib defines macros (None, Bool, Status) that the headers above use as names.
#include <X11/Xlib.h>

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

// Ways a host hides the editor without closing it, and shows it again; the
// test's own connection does it, as another client (the host) would.
struct HidingCase {
  const char* name;
  // The editor's parent is a window inside the host window (as a toolkit's
  // socket in a top-level window is).
  bool nested;
  void (*hide)(Display* x, Window top, Window cover);
  void (*show)(Display* x, Window top, Window cover);
};

class HiddenViewGuiThreaded : public EditorFixture,
                              public ::testing::WithParamInterface<HidingCase> {};

TEST_P(HiddenViewGuiThreaded, DrawsNothingWhileHiddenAndAWholeFrameOnceShown) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(nullptr, x);
  const Window top = static_cast<Window>(hostWindow);
  // The editor's own parent: the host window, or a window inside it.
  Window parent = top;
  if (GetParam().nested) {
    parent = XCreateSimpleWindow(x, top, 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(x, parent);
  }
  // A window as large as the host window, over it once mapped.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window cover =
      XCreateWindow(x, DefaultRootWindow(x), kHostX - 10, kHostY - 10, 420, 320, 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XSync(x, False);

  auto* made = new guitest::TestEditor(effect.get(), [&](OD::Manager& m) {
    m.Root()->AddChild(new guitest::Probe(&m, &log, "A", 10, 10, 50, 40));
  });
  made->SetSize(200, 100);
  effect->setEditor(made);
  ASSERT_EQ(1, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(parent), 0.0f));
  OD::Manager& m = *made->Manager();
  ASSERT_TRUE(OD::Manager::ms_enableConstantRedraw) << "frames come by themselves";
  ASSERT_TRUE(IdleUntil(*made, [&] { return m.FramesDrawn() >= 3; }, std::chrono::seconds(20)));
  EXPECT_FALSE(m.ViewHidden());

  GetParam().hide(x, top, cover);
  XSync(x, False);
  ASSERT_TRUE(IdleUntil(*made, [&] { return m.RenderThreadResting(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(m.ViewHidden());
  const uint64_t frames = m.FramesDrawn();
  // Nothing wakes it to draw: not the frame rate, not a change, not a frame
  // asked for.
  m.NudgeGUI();
  m.RequestRedrawLabels();
  m.RequestFrameCopy();
  effect->setParameter(1, 0.25f);
  for (int i = 0; i < 10; ++i) {
    IdleAWhile(*made);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(frames, m.FramesDrawn());
  EXPECT_TRUE(m.RenderThreadResting());
  std::vector<uint8_t> rgba;
  EXPECT_FALSE(m.TakeFrameCopy(rgba));

  GetParam().show(x, top, cover);
  XSync(x, False);
  bool live = true;
  ASSERT_TRUE(IdleUntil(*made, [&] { return m.TakeFrameCopy(rgba, &live); },
                        std::chrono::seconds(20)));
  EXPECT_FALSE(m.ViewHidden());
  EXPECT_FALSE(live) << "the first frame after showing is drawn whole";
  // And the frame rate is back (a frame is counted a moment after its copy).
  ASSERT_TRUE(IdleUntil(*made, [&] { return m.FramesDrawn() >= frames + 3; },
                        std::chrono::seconds(20)));
  effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
  XDestroyWindow(x, cover);
  XCloseDisplay(x);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HiddenViewGuiThreaded,
    ::testing::Values(
        HidingCase{"ParentUnmapped", false,
                   [](Display* x, Window top, Window) { XUnmapWindow(x, top); },
                   [](Display* x, Window top, Window) { XMapWindow(x, top); }},
        // Ardour hides its top-level window; the parent stays mapped.
        HidingCase{"TopLevelAboveTheParentUnmapped", true,
                   [](Display* x, Window top, Window) { XUnmapWindow(x, top); },
                   [](Display* x, Window top, Window) { XMapWindow(x, top); }},
        HidingCase{"CoveredByAnotherWindow", true,
                   [](Display* x, Window, Window cover) { XMapRaised(x, cover); },
                   [](Display* x, Window, Window cover) { XUnmapWindow(x, cover); }}),
    [](const auto& info) { return std::string(info.param.name); });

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
