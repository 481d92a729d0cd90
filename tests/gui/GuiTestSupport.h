// What the editor tests share: an editor that builds a manager and a tree of
// recording elements when the host opens it, and a fixture with a real
// effect, a host window and the test's own X connection driving the pointer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/EffectEditorOwner.h"
#include "gui/Manager.h"
#include "gui/VTmanager.h"
#include "shell/OdrkCrossDelay.h"
#include "shell/OdrkEditor.h"
#include "engine/ParamTable.h"
#include "tests/gui/GlTestContext.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/XTestDriver.h"

namespace guitest {

// One call an element received, in the order the whole tree received them.
struct Call {
  Call(std::string element, std::string what, OD::Point point = {}, unsigned modifiers = 0,
       float value = 0.0f)
      : element(std::move(element)),
        what(std::move(what)),
        point(point),
        modifiers(modifiers),
        value(value) {}
  std::string element;
  std::string what;  // "Down", "Drag", "Up", "Entered", "Exited", "Key", "LostFocus", "Param"
  OD::Point point;
  unsigned modifiers = 0;
  float value = 0.0f;  // key code or parameter value
  bool operator==(const Call& other) const {
    return element == other.element && what == other.what && point.x == other.point.x &&
           point.y == other.point.y && modifiers == other.modifiers && value == other.value;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << call.element << "." << call.what << "(" << call.point.x << ", " << call.point.y
             << ", 0x" << std::hex << call.modifiers << std::dec << ", " << call.value << ")";
}

using CallLog = std::vector<Call>;

// An element that is a rectangle: its bounds and its hit test.
class RectElement : public OD::UIElement {
 public:
  RectElement(OD::Manager* manager, float x, float y, float w, float h)
      : UIElement(manager), m_x(x), m_y(y), m_w(w), m_h(h) {}

  void ExtendBounds(OD::Bounds& box) const override {
    OD::Bounds own;
    own.min = {m_x, m_y, 0.0f};
    own.max = {m_x + m_w, m_y + m_h, 0.0f};
    box.Expand(own);
  }
  UIElement* HitTest(const OD::Point& p) override {
    return p.x >= m_x && p.x < m_x + m_w && p.y >= m_y && p.y < m_y + m_h ? this : nullptr;
  }

 protected:
  float m_x, m_y, m_w, m_h;
};

// A rectangle that records what reaches it. Optionally it takes the keyboard
// focus when pressed (as a text field does) or edits a parameter while pressed.
class Probe : public RectElement {
 public:
  Probe(OD::Manager* manager, CallLog* log, std::string name, float x, float y, float w, float h)
      : RectElement(manager, x, y, w, h), m_log(log), m_name(std::move(name)) {}

  bool takesFocus = false;
  int editsParameter = -1;
  bool logsHover = false;  // entering and leaving are logged too

  void MouseDown(const OD::Point& p, unsigned m) override {
    Log("Down", p, m);
    if (takesFocus) m_manager->SetKeyboardFocusElement(this);
    if (editsParameter >= 0) m_manager->SetEditingParam(editsParameter);
  }
  void MouseDrag(const OD::Point& p, unsigned m) override { Log("Drag", p, m); }
  void MouseUp(const OD::Point& p, unsigned m) override { Log("Up", p, m); }
  void MouseEntered() override {
    if (logsHover) Log("Entered");
  }
  void MouseExited() override {
    if (logsHover) Log("Exited");
  }
  bool Keypress(unsigned char key) override {
    Log("Key", {}, 0, key);
    return true;
  }
  void LostFocus() override { Log("LostFocus"); }
  void ParameterChange(const OD::ParameterHandle& parameter, float value) override {
    Log("Param", {}, static_cast<unsigned>(parameter.ParameterID()), value);
  }
  void CreateTrackingRegions() override { m_manager->CreateTrackingRegion(this, nullptr); }

  const std::string& Name() const { return m_name; }

 private:
  void Log(const char* what, OD::Point p = {}, unsigned m = 0, float value = 0.0f) {
    m_log->push_back({m_name, what, p, m, value});
  }
  CallLog* m_log;
  std::string m_name;
};

// The editor a skin would give: builds a VTmanager and its tree at open.
class TestEditor : public OdrkEditor {
 public:
  using Builder = std::function<void(OD::Manager&)>;
  TestEditor(AudioEffect* effect, Builder build)
      : OdrkEditor(effect),
        m_owner(dynamic_cast<OdrkAuBase*>(effect), this),
        m_build(std::move(build)) {}
  ~TestEditor() override { TestEditor::close(); }

  bool open(void* window) override {
    if (!OdrkEditor::open(window)) return false;
    auto* manager = new VTmanager(&m_owner, kNumParams);
    if (m_width > 0) manager->SetWindowSize(m_width, m_height);
    if (m_build) m_build(*manager);
    manager->CreateControl(0.0f, 0.0f);
    if (m_renderThread) manager->CreateRenderTask();
    m_manager.store(manager);
    return true;
  }
  void close() override {
    delete m_manager.exchange(nullptr);
    OdrkEditor::close();
  }
  void idle() override {
    if (OD::Manager* manager = m_manager.load()) {
      manager->Listener().DoCallbacks();
      manager->CheckNotice();
      manager->WakeIfChanged();
    }
    OdrkEditor::idle();
  }
  // The host may automate on another thread: the change is only queued.
  void setParameter(int id, float value) override {
    if (OD::Manager* manager = m_manager.load()) manager->Listener().Notify(id, value);
  }
  // Whether open starts the render thread (it does, as the editor does).
  void SetRenderThread(bool on) { m_renderThread = on; }
  void SetSize(int width, int height) {
    m_width = width;
    m_height = height;
    SetEditorSize(width, height);
  }
  OD::Manager* Manager() const { return m_manager.load(); }
  EffectEditorOwner& Owner() { return m_owner; }

 private:
  EffectEditorOwner m_owner;
  Builder m_build;
  int m_width = 0;
  int m_height = 0;
  bool m_renderThread = true;
  std::atomic<OD::Manager*> m_manager{nullptr};
};

// Pumps the editor (as a host's idle timer does) until done() or the time is
// up (longer waits are for things that take frames, which come every 33 ms
// and slower under the sanitizers).
inline bool IdleUntil(AEffEditor& editor, const std::function<bool()>& done,
                      std::chrono::seconds timeout = std::chrono::seconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    editor.idle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A few idle calls, for events that should not come.
inline void IdleAWhile(AEffEditor& editor) {
  for (int i = 0; i < 20; ++i) {
    editor.idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A frame drawn after this call, read back from the render thread: the first
// copy may come from a frame begun before, the one after it began later.
// Black when none came.
inline test_gl::Image NextFrame(AEffEditor& editor, OD::Manager& manager,
                                std::chrono::seconds timeout = std::chrono::seconds(2)) {
  test_gl::Image image{manager.Width(), manager.Height(), {}};
  for (int copy = 0; copy < 2; ++copy) {
    manager.RequestFrameCopy();
    EXPECT_TRUE(IdleUntil(editor, [&] { return manager.TakeFrameCopy(image.rgba); }, timeout))
        << "no frame was drawn";
  }
  if (image.rgba.empty()) image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  return image;
}

// Whether a pixel within one of (x, y) (view coordinates) is the knob
// pointer's yellow.
inline bool YellowNear(const test_gl::Image& image, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const uint8_t* p = image.At(x + dx, y + dy);
      if (p[0] > 200 && p[1] > 200 && p[2] < 60) return true;
    }
  }
  return false;
}

// A real effect with a TestEditor and a manager over it, without a window:
// for element trees built, measured and driven without drawing. Base is the
// test's own base (::testing::Test, or TestWithParam<...>).
template <class Base = ::testing::Test>
class ManagerFixture : public Base {
 protected:
  void SetUp() override {
    effect = host.Create(false);
    editor = new TestEditor(effect.get(), nullptr);
    effect->setEditor(editor);
    manager = std::make_unique<VTmanager>(&editor->Owner(), kNumParams);
  }
  RecordingHost host;
  std::unique_ptr<OdrkCrossDelay> effect;
  TestEditor* editor = nullptr;  // the effect's
  std::unique_ptr<OD::Manager> manager;
};

// A real effect with a TestEditor, a host window on the test's connection,
// and the pointer. Skips when no display is there.
class EditorFixture : public ::testing::Test {
 protected:
  static constexpr int kHostX = 100, kHostY = 80;

  void SetUp() override {
    std::string why;
    driver = xtest::Driver::Open(&why);
    if (!driver) GTEST_SKIP() << why;
    effect = host.Create(false);
    hostWindow = driver->CreateHostWindow(kHostX, kHostY, 400, 300);
  }
  void TearDown() override {
    if (effect) effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
    effect.reset();
  }

  // Gives the effect an editor that builds the tree, and opens it.
  TestEditor& Open(int width, int height, TestEditor::Builder build) {
    auto* made = new TestEditor(effect.get(), std::move(build));
    if (width > 0) made->SetSize(width, height);
    made->SetRenderThread(renderThread);
    effect->setEditor(made);
    EXPECT_EQ(1, effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow), 0.0f))
        << made->OpenError();
    return *made;
  }
  TestEditor& Editor() { return *static_cast<TestEditor*>(effect->getEditor()); }

  // Pointer to (x, y) in view coordinates (origin bottom-left, y up) of a
  // view of the given height at the host window's top-left corner.
  void PointAt(float x, float y, int viewHeight) {
    driver->MoveTo(hostWindow, static_cast<int>(x), viewHeight - static_cast<int>(y));
  }

  // Whether editors opened here start their render thread.
  bool renderThread = true;
  RecordingHost host;
  std::unique_ptr<xtest::Driver> driver;
  std::unique_ptr<OdrkCrossDelay> effect;
  uintptr_t hostWindow = 0;
  CallLog log;
};

}  // namespace guitest
