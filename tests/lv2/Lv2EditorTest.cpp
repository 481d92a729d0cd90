// The LV2 plug-ins' editor as an LV2 host embeds it: found through lilv as
// the plug-in's X11 UI, loaded from the built bundle's binary, given the
// plug-in instance (instance-access), a parent window of the test's own and
// the host's resize and touch features; then driven with real X events.
// The editor draws a test skin with one knob for "Master feedback".
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ParamTable.h"
#include "lv2/instance-access/instance-access.h"
#include "lv2/ui/ui.h"
#include "shell/Lv2Ports.h"
#include "shell/Preferences.h"
#include "tests/lv2/Lv2TestHost.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/XTestDriver.h"

namespace {

// The test skin: its size, and its one knob's centre in the editor's window
// (the skin counts y upwards from the bottom: the knob's centre is at 122).
constexpr int kSkinWidth = 600, kSkinHeight = 300;
constexpr int kKnobX = 122, kKnobY = kSkinHeight - 122;
constexpr const char* kSkinName = "Lv2EditorTest";
constexpr const char* kSkin =
    "function getWindowSize() return 600, 300 end\n"
    "function getFont() return {{name = 'DejaVuSans.ttf', size = 11}} end\n"
    "function createUI()\n"
    "  theButtonRenderer = buttonRenderer(texture('buttons.png'))\n"
    "  theSliderRenderer = sliderRenderer(texture('sliders.png'))\n"
    "  theKnobRenderer = knobRenderer(texture('knobs.png'), 0, 0, 44)\n"
    "  add(knob('Master feedback', 'Master', 100, 100, 44))\n"
    "end\n";

// What the UI asked of the host, in order.
struct HostLog {
  struct Write {
    uint32_t port;
    float value;
  };
  std::vector<Write> writes;
  std::vector<std::string> edits;  // "begin 12", "write 12", "end 12"
  int resizes = 0, width = 0, height = 0;
  int offThreadCalls = 0;  // write or touch from another thread than the UI's
  std::thread::id uiThread = std::this_thread::get_id();

  std::vector<float> WritesOf(uint32_t port) const {
    std::vector<float> values;
    for (const Write& w : writes) {
      if (w.port == port) values.push_back(w.value);
    }
    return values;
  }
};

void WriteFunction(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format,
                   const void* buffer) {
  auto* log = static_cast<HostLog*>(controller);
  if (std::this_thread::get_id() != log->uiThread) ++log->offThreadCalls;
  ASSERT_EQ(0u, format);
  ASSERT_EQ(sizeof(float), size);
  log->writes.push_back({port, *static_cast<const float*>(buffer)});
  log->edits.push_back("write " + std::to_string(port));
}

int Resize(LV2UI_Feature_Handle handle, int width, int height) {
  auto* log = static_cast<HostLog*>(handle);
  ++log->resizes;
  log->width = width;
  log->height = height;
  return 0;
}

void Touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
  auto* log = static_cast<HostLog*>(handle);
  if (std::this_thread::get_id() != log->uiThread) ++log->offThreadCalls;
  log->edits.push_back((grabbed ? "begin " : "end ") + std::to_string(port));
}

// The plug-in's X11 UI as lilv describes it, loaded from its binary.
struct LoadedUi {
  const LV2UI_Descriptor* descriptor = nullptr;
  void* library = nullptr;
  std::string error;
};

LoadedUi LoadX11Ui(const LilvPlugin* plugin) {
  LoadedUi loaded;
  LilvWorld* world = lv2test::World::Get().world();
  LilvNode* x11 = lilv_new_uri(world, LV2_UI__X11UI);
  LilvUIs* uis = lilv_plugin_get_uis(plugin);
  const LilvUI* found = nullptr;
  LILV_FOREACH(uis, i, uis) {
    const LilvUI* ui = lilv_uis_get(uis, i);
    if (lilv_ui_is_a(ui, x11)) found = ui;
  }
  if (found == nullptr) {
    loaded.error = "the plug-in has no X11 UI";
  } else {
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(found)), nullptr);
    loaded.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    lilv_free(path);
    auto entry =
        loaded.library != nullptr
            ? reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(loaded.library, "lv2ui_descriptor"))
            : nullptr;
    const char* uri = lilv_node_as_uri(lilv_ui_get_uri(found));
    for (uint32_t index = 0; entry != nullptr; ++index) {
      const LV2UI_Descriptor* descriptor = entry(index);
      if (descriptor == nullptr) break;
      if (std::strcmp(descriptor->URI, uri) == 0) loaded.descriptor = descriptor;
    }
    if (loaded.descriptor == nullptr) loaded.error = std::string("no descriptor of ") + uri;
  }
  lilv_uis_free(uis);
  lilv_node_free(x11);
  return loaded;
}

// Pumps the UI as a host's idle timer does, until done() or the time is up.
bool IdleUntil(const std::function<int()>& idle, const std::function<bool()>& done,
               std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    EXPECT_EQ(0, idle()) << "the UI asked to be closed";
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class Lv2EditorGui : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    // The test skin as a user skin, chosen in the preferences the plug-in
    // reads (the test process's own folders).
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Odrisk/Veltrane/Skins" / kSkinName;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "gui.lua") << kSkin;
    for (const char* picture : {"buttons.png", "sliders.png", "knobs.png"}) {
      std::filesystem::copy_file(std::filesystem::path(VELTRANE_SOURCE_RESOURCES) / picture,
                                 folder / picture,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    SetPrefString(kPrefSkin, kSkinName);
  }

  void SetUp() override {
    std::string why;
    driver = xtest::Driver::Open(&why);
    if (!driver) GTEST_SKIP() << "no X display for the editor: " << why;
    plugin = lv2test::Instance::Make(lv2ports::PluginUri(GetParam()));
    ASSERT_NE(nullptr, plugin);
    ui = LoadX11Ui(lv2test::World::Get().Plugin(lv2ports::PluginUri(GetParam())));
    ASSERT_NE(nullptr, ui.descriptor) << ui.error;
    ASSERT_NE(nullptr, ui.descriptor->extension_data);
    idleInterface = static_cast<const LV2UI_Idle_Interface*>(
        ui.descriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(nullptr, idleInterface);
    hostWindow = driver->CreateHostWindow(0, 0, kSkinWidth, kSkinHeight);
    driver->Sync();
  }

  void TearDown() override {
    if (handle != nullptr) ui.descriptor->cleanup(handle);
    plugin.reset();
    if (ui.library != nullptr) dlclose(ui.library);
  }

  // Instantiates the UI with every feature the test host offers; the
  // feature named `leaveOut` is left out.
  LV2UI_Handle Instantiate(const char* leaveOut = nullptr) {
    LV2_Feature instanceAccess{LV2_INSTANCE_ACCESS_URI, plugin->Handle()};
    LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(hostWindow)};
    LV2_Feature map{LV2_URID__map, plugin->map().Feature()};
    LV2_Feature resize{LV2_UI__resize, &resizeFeature};
    LV2_Feature touch{LV2_UI__touch, &touchFeature};
    LV2_Feature idle{LV2_UI__idleInterface, nullptr};
    std::vector<const LV2_Feature*> features;
    for (const LV2_Feature* f : {&instanceAccess, &parent, &map, &resize, &touch, &idle}) {
      if (leaveOut == nullptr || std::strcmp(leaveOut, f->URI) != 0) features.push_back(f);
    }
    features.push_back(nullptr);
    widget = nullptr;
    return ui.descriptor->instantiate(ui.descriptor, lv2ports::PluginUri(GetParam()), "",
                                      &WriteFunction, &log, &widget, features.data());
  }

  int Idle() { return idleInterface->idle(handle); }
  bool IdleUntil(const std::function<bool()>& done) {
    return ::IdleUntil([this] { return Idle(); }, done);
  }
  void PortEvent(uint32_t port, float value) {
    ui.descriptor->port_event(handle, port, sizeof value, 0, &value);
  }
  uintptr_t Widget() const { return reinterpret_cast<uintptr_t>(widget); }

  // Drags the knob from its centre up by `pixels` and lets go; the writes to
  // its port during the drag.
  std::vector<float> DragKnob(int pixels) {
    const size_t before = log.writes.size();
    driver->MoveTo(hostWindow, kKnobX, kKnobY);
    driver->Sync();
    // Idle a moment so the editor sees the pointer over the knob.
    for (int i = 0; i < 20; ++i) Idle(), std::this_thread::sleep_for(std::chrono::milliseconds(2));
    driver->Button(1, true);
    EXPECT_TRUE(IdleUntil([&] { return !log.edits.empty() && log.edits.back() == "begin 12"; }));
    driver->MoveTo(hostWindow, kKnobX, kKnobY - pixels);
    driver->Sync();
    EXPECT_TRUE(IdleUntil([&] { return log.writes.size() > before; }));
    driver->Button(1, false);
    EXPECT_TRUE(IdleUntil([&] { return !log.edits.empty() && log.edits.back() == "end 12"; }));
    std::vector<float> values;
    for (size_t i = before; i < log.writes.size(); ++i) {
      if (log.writes[i].port == kMasterFeedback) values.push_back(log.writes[i].value);
    }
    return values;
  }

  std::unique_ptr<xtest::Driver> driver;
  std::unique_ptr<lv2test::Instance> plugin;
  LoadedUi ui;
  const LV2UI_Idle_Interface* idleInterface = nullptr;
  uintptr_t hostWindow = 0;
  HostLog log;
  LV2UI_Resize resizeFeature{&log, &Resize};
  LV2UI_Touch touchFeature{&log, &Touch};
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = nullptr;
};

TEST_P(Lv2EditorGui, OpensInTheHostsWindowAtTheSkinsSizeAndTellsTheHost) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  ASSERT_NE(0u, Widget());
  EXPECT_EQ(hostWindow, driver->Parent(Widget()));
  int width = 0, height = 0;
  ASSERT_TRUE(driver->Geometry(Widget(), &width, &height));
  EXPECT_EQ(kSkinWidth, width);
  EXPECT_EQ(kSkinHeight, height);
  EXPECT_EQ(1, log.resizes);
  EXPECT_EQ(kSkinWidth, log.width);
  EXPECT_EQ(kSkinHeight, log.height);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(0, Idle());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(log.writes.empty()) << "an editor that only opens changes nothing";
}

// Without instance-access (a host running the plug-in in another process)
// or a parent window there is no editor, and the host shows its own controls.
TEST_P(Lv2EditorGui, RefusesWithoutTheFeaturesItRequires) {
  for (const char* feature : {LV2_INSTANCE_ACCESS_URI, LV2_UI__parent}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, Instantiate(feature)) << feature;
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("cannot open"));
  }
  // Every optional one may be missing.
  for (const char* feature : {LV2_UI__resize, LV2_UI__touch, LV2_URID__map}) {
    LV2UI_Handle h = Instantiate(feature);
    EXPECT_NE(nullptr, h) << feature;
    if (h != nullptr) ui.descriptor->cleanup(h);
  }
}

// A knob dragged in the editor reaches the host as writes to its port,
// inside a touch gesture; the drag starts where the host's last port value
// put the knob, and that value itself is never written back.
TEST_P(Lv2EditorGui, AKnobDragIsWrittenToItsPortFromWhereTheHostPutIt) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  PortEvent(kMasterFeedback, 30.0f);
  for (int i = 0; i < 10; ++i) Idle();
  EXPECT_TRUE(log.writes.empty()) << "a host's port value came back to it";

  const std::vector<float> values = DragKnob(20);  // 20 pixels are a tenth of the range
  ASSERT_FALSE(values.empty());
  const ParamInfo& row = astParamInfos[kMasterFeedback];
  for (float v : values) {
    EXPECT_GE(v, row.minimum);
    EXPECT_LE(v, row.maximum);
  }
  EXPECT_NEAR(40.0f, values.back(), 0.5f) << "the drag starts at the host's 30";
  ASSERT_GE(log.edits.size(), 3u);
  EXPECT_EQ("begin 12", log.edits.front());
  EXPECT_EQ("end 12", log.edits.back());
  for (size_t i = 1; i + 1 < log.edits.size(); ++i) EXPECT_EQ("write 12", log.edits[i]);
  EXPECT_EQ(0, log.offThreadCalls);

  // The host echoing the last value back changes nothing and writes nothing.
  const size_t writes = log.writes.size();
  PortEvent(kMasterFeedback, values.back());
  for (int i = 0; i < 10; ++i) Idle();
  EXPECT_EQ(writes, log.writes.size());
}

// A host's wrapper may make the editor's window larger than the skin (suil
// fills the widget it embeds the editor in): the skin stays at the top-left
// corner, and so does where a click lands.
TEST_P(Lv2EditorGui, AKnobInAWindowTheHostMadeLargerIsWhereItIsDrawn) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  driver->ResizeWindow(hostWindow, kSkinWidth + 100, kSkinHeight + 80);
  driver->ResizeWindow(Widget(), kSkinWidth + 100, kSkinHeight + 80);
  driver->Sync();
  PortEvent(kMasterFeedback, 30.0f);
  const std::vector<float> values = DragKnob(20);
  ASSERT_FALSE(values.empty());
  EXPECT_NEAR(40.0f, values.back(), 0.5f);
}

// Values a host sends that are no news or no values: nothing moves and
// nothing is written; a drag still starts from the last real value.
TEST_P(Lv2EditorGui, PortEventsOfOtherPortsFormatsAndSizesAreIgnored) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  PortEvent(kMasterFeedback, 60.0f);
  const double wide = 10.0;
  ui.descriptor->port_event(handle, kMasterFeedback, sizeof wide, 0, &wide);
  const float value = 10.0f;
  ui.descriptor->port_event(handle, kMasterFeedback, sizeof value, 99, &value);
  ui.descriptor->port_event(handle, kMasterFeedback, sizeof value, 0, nullptr);
  PortEvent(kMasterFeedback, std::nanf(""));
  PortEvent(lv2ports::kEvents, 10.0f);
  PortEvent(lv2ports::PortCount(GetParam()) + 5, 10.0f);
  const std::vector<float> values = DragKnob(20);
  ASSERT_FALSE(values.empty());
  EXPECT_NEAR(70.0f, values.back(), 0.5f);
}

// A change the plug-in makes itself (here the default MIDI script turning
// "Master feedback" on controller 13, on the audio thread) reaches the host's
// port at the UI's next idle, written on the UI's thread.
TEST_P(Lv2EditorGui, ChangesThePluginMakesItselfAreWrittenAtIdleOnTheUiThread) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  lv2test::Events events(plugin->map());
  events.Midi(0, {0xB0, 13, 127});
  std::thread audio([&] {
    std::vector<std::vector<float>> in(plugin->Channels(), std::vector<float>(256, 0.0f)), out;
    plugin->Run(in, 0, 256, out, &events);
  });
  audio.join();
  ASSERT_TRUE(IdleUntil([&] { return !log.WritesOf(kMasterFeedback).empty(); }));
  EXPECT_EQ(astParamInfos[kMasterFeedback].maximum, log.WritesOf(kMasterFeedback).back());
  EXPECT_EQ(0, log.offThreadCalls);
  EXPECT_EQ(1u, log.writes.size()) << "only what changed";
}

// The same while the audio thread runs on: the script turns the knob at
// every block while the UI idles and the host moves another control. The
// host's port ends at the script's last value, and every write comes on the
// UI thread within the parameter's range.
using Lv2EditorThreaded = Lv2EditorGui;

TEST_P(Lv2EditorThreaded, ChangesWhileTheAudioThreadRunsAreWrittenOnTheUiThread) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  constexpr int kBlocks = 200;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    lv2test::Events events(plugin->map());
    std::vector<std::vector<float>> in(plugin->Channels(), std::vector<float>(64, 0.0f)), out;
    for (int block = 0; block < kBlocks; ++block) {
      events.Clear();
      // Controller 13 through 0..126, then 127 last.
      const uint8_t value = block + 1 < kBlocks ? static_cast<uint8_t>(block % 127) : 127;
      events.Midi(0, {0xB0, 13, value});
      plugin->Run(in, 0, 64, out, &events);
      out.clear();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done.store(true);
  });
  float dry = 0.0f;
  while (!done.load()) {
    EXPECT_EQ(0, Idle());
    PortEvent(kDryLevel, dry);
    dry = dry > 0.5f ? 0.0f : dry + 0.1f;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  audio.join();
  const float maximum = astParamInfos[kMasterFeedback].maximum;
  ASSERT_TRUE(IdleUntil([&] {
    const std::vector<float> values = log.WritesOf(kMasterFeedback);
    return !values.empty() && values.back() == maximum;
  }));
  for (float v : log.WritesOf(kMasterFeedback)) {
    EXPECT_GE(v, astParamInfos[kMasterFeedback].minimum);
    EXPECT_LE(v, maximum);
  }
  EXPECT_TRUE(log.WritesOf(kDryLevel).empty()) << "the host's own values came back to it";
  EXPECT_EQ(0, log.offThreadCalls);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Lv2EditorThreaded, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

// Hosts free the UI before the plug-in; one that frees the plug-in first
// finds the editor closed, its window gone, and a UI that asks to be closed
// and takes nothing more in.
TEST_P(Lv2EditorGui, EitherOrderOfCleanupIsClean) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(0, Idle());
  ui.descriptor->cleanup(handle);
  handle = nullptr;
  int width = 0, height = 0;
  EXPECT_FALSE(driver->Geometry(Widget(), &width, &height)) << "the editor's window stays";

  // Again on the same instance, whose editor now exists, then the plug-in first.
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(0, Idle());
  const uintptr_t window = Widget();
  plugin.reset();
  EXPECT_FALSE(driver->Geometry(window, &width, &height)) << "the editor's window stays";
  EXPECT_EQ(1, Idle());
  PortEvent(kMasterFeedback, 10.0f);
  EXPECT_EQ(1, Idle());
  EXPECT_TRUE(log.writes.empty());
  ui.descriptor->cleanup(handle);
  handle = nullptr;
}

// One editor per plug-in instance at a time.
TEST_P(Lv2EditorGui, ASecondUiOnTheSameInstanceIsRefused) {
  handle = Instantiate();
  ASSERT_NE(nullptr, handle);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, Instantiate());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("open already"));
  EXPECT_EQ(0, Idle());
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Lv2EditorGui, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FxLoop" : "Standard"; });

}  // namespace

// Every test process gets its own preference and data folders. Mesa's
// software driver and its GLX library stay loaded for the whole run: they
// keep a few bytes that would show as leaks from an unknown module once
// unloaded (this program links no GL: the GLX library comes and goes with
// the plug-ins' displays).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"}) {
    if (dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr) break;
  }
  dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  ScopedConfigHome config;
  ScopedDataHomes data;
  return RUN_ALL_TESTS();
}
