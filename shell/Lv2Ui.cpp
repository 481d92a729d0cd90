/*
 * Connects an LV2 host's UI calls to the effect's existing editor through a Ui object that the
 * host holds as its handle. Instantiate checks the host's features and the plug-in, makes the
 * editor if the effect has none yet, builds a Ui and opens it. The free functions below then cast
 * the handle back and pass port events, idle calls and cleanup on to it. The Ui keeps two
 * per-parameter arrays: m_hostValues, what each host port holds as far as the UI last wrote or was
 * told, which turns echoes into no-ops, and m_gesture, which mutes port events while a control is
 * dragged. Once Close has run, m_effect is null, and Idle and PortEvent return at once.
 */
#include "shell/Lv2Ui.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#include "editor/OdrkCrossDelayView.h"
#include "lv2/instance-access/instance-access.h"
#include "platform/View.h"
#include "shell/Lv2Instance.h"
#include "shell/Lv2Ports.h"

namespace lv2plugin {
namespace {

class Ui final : public Lv2EditorLink {
 public:
  // The constructing thread is recorded as the UI thread; Edited and Gesture compare against it to
  // decide whether the host's write and touch functions may be called.
  Ui(Instance* instance, OdrkCrossDelayView* editor, LV2UI_Write_Function write,
     LV2UI_Controller controller, const LV2UI_Resize* resize, const LV2UI_Touch* touch)
      : m_effect(instance->effect.get()),
        m_editor(editor),
        m_write(write),
        m_controller(controller),
        m_resize(resize),
        m_touch(touch),
        m_thread(std::this_thread::get_id()) {
    // NaN compares unequal to every float, so the first port event for each parameter is never
    // taken as a repeat.
    for (float& value : m_hostValues) value = std::numeric_limits<float>::quiet_NaN();
  }

  // Opens the editor in parent and links it to the effect; false, with
  // nothing linked and the editor closed, when the view cannot be made.
  bool Open(uintptr_t parent) {
    // What the effect changed before the UI opened stays inside it, as
    // without a UI: only changes from now on are written.
    for (int id = 0; id < kNumParams; ++id) m_effect->TakeOwnChange(id);
    // The link is made before the editor opens, so every failure path below must go through Close
    // to undo it.
    m_effect->SetEditorLink(this);
    bool opened = false;
    try {
      // An editor that reports success but has no view counts as a failure, because Widget reads
      // the view's window id.
      opened = m_editor->open(reinterpret_cast<void*>(parent)) && m_editor->GetView() != nullptr;
    } catch (...) {
      Close();  // the effect must not keep a link to a UI that is not made
      throw;
    }
    if (!opened) {
      Close();
      return false;
    }
    if (m_resize != nullptr) {
      ERect* rect = nullptr;
      m_editor->getRect(&rect);
      // The editor's rectangle gives the size, for example left 0 and right 640 make a width of
      // 640.
      m_resize->ui_resize(m_resize->handle, rect->right - rect->left, rect->bottom - rect->top);
    }
    return true;
  }

  LV2UI_Widget Widget() const {
    return reinterpret_cast<LV2UI_Widget>(m_editor->GetView()->WindowId());
  }

  // Unlinks and closes the editor; it stays the effect's editor.
  void Close() {
    // A second call does nothing, so Cleanup may follow InstanceGone or a failed Open without
    // touching the editor again.
    if (m_effect == nullptr) return;
    m_effect->SetEditorLink(nullptr);
    m_editor->close();
    m_effect = nullptr;
    m_editor = nullptr;
  }

  int Idle() {
    // Under the idle interface 1 asks the host to close the UI and 0 keeps it.
    if (m_effect == nullptr) return 1;
    m_editor->idle();
    // Each parameter the effect reports as changed by itself is written with the effect's current
    // value.
    for (int id = 0; id < kNumParams; ++id) {
      if (m_effect->TakeOwnChange(id)) Write(id, m_effect->GetParameterValue(id));
    }
    return m_editor->isOpen() ? 0 : 1;
  }

  void PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    // Only 4-byte float events for parameter ports are taken; format 0 is the host's plain float
    // control value.
    if (m_effect == nullptr || format != 0 || size != sizeof(float) || buffer == nullptr ||
        port >= static_cast<uint32_t>(kNumParams)) {
      return;
    }
    const int id = static_cast<int>(port);
    float value;
    std::memcpy(&value, buffer, sizeof value);
    // During a drag the host's echo of older values would fight the user's hand, so those events
    // are dropped along with exact repeats.
    if (!std::isfinite(value) || m_gesture[id] || value == m_hostValues[id]) return;
    m_hostValues[id] = value;
    // The effect is only set when its value differs, so a port event that merely confirms the
    // current value causes no new change.
    if (value != m_effect->GetParameterValue(id)) m_effect->SetHostValue(id, value);
  }

  void Edited(int id, float value) override {
    // The host's write function may only be called on the UI thread; an edit from any other thread
    // is only noted, and Idle writes it later.
    if (std::this_thread::get_id() == m_thread) {
      Write(id, value);
    } else if (m_effect != nullptr) {
      m_effect->NoteOwnChange(id);
    }
  }

  void Gesture(int id, bool begin) override {
    if (id < 0 || id >= kNumParams || std::this_thread::get_id() != m_thread) return;
    // This is the flag PortEvent checks to ignore port events while the control is held.
    m_gesture[id] = begin;
    if (m_touch != nullptr) m_touch->touch(m_touch->handle, static_cast<uint32_t>(id), begin);
  }

  void InstanceGone() override { Close(); }

 private:
  void Write(int id, float value) {
    // Recording the written value means the host's later port event with that same value is seen
    // as a repeat and ignored.
    m_hostValues[id] = value;
    m_write(m_controller, static_cast<uint32_t>(id), sizeof value, 0, &value);
  }

  Lv2Effect* m_effect;  // null once closed
  OdrkCrossDelayView* m_editor;
  LV2UI_Write_Function m_write;
  LV2UI_Controller m_controller;
  const LV2UI_Resize* m_resize;
  const LV2UI_Touch* m_touch;
  std::thread::id m_thread;
  // What each port of the host holds as far as the UI knows (NaN: not known).
  float m_hostValues[kNumParams];
  bool m_gesture[kNumParams] = {};
};

const void* Feature(const LV2_Feature* const* features, const char* uri) {
  // A linear search by URI; a null feature list gives null for every URI.
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
  }
  return nullptr;
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor* descriptor, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  // Which descriptor the host called through tells which build is wanted, and the instance must be
  // of that same build.
  const bool fxLoop = descriptor == UiDescriptor(true);
  auto* instance =
      static_cast<Instance*>(const_cast<void*>(Feature(features, LV2_INSTANCE_ACCESS_URI)));
  const void* parent = Feature(features, LV2_UI__parent);
  const char* refusal = nullptr;
  // Checks run in order and only the first failure is reported.
  if (pluginUri == nullptr || std::strcmp(pluginUri, lv2ports::PluginUri(fxLoop)) != 0) {
    refusal = "the editor belongs to another plug-in";
  } else if (instance == nullptr || instance->effect == nullptr || instance->fxLoop != fxLoop) {
    refusal = "the host gives no access to the plug-in instance";
  } else if (parent == nullptr) {
    refusal = "the host gives no parent window";
  } else if (write == nullptr || widget == nullptr) {
    refusal = "the host gives no write function";
  } else if (instance->effect->EditorLink() != nullptr) {
    refusal = "the editor is open already";
  }
  if (refusal != nullptr) {
    std::fprintf(stderr, "Veltrane: cannot open the editor: %s\n", refusal);
    return nullptr;
  }
  try {
    Lv2Effect* effect = instance->effect.get();
    auto* editor = static_cast<OdrkCrossDelayView*>(effect->Editor());
    // The editor is only made for the first UI on an instance and reused by every later one.
    if (editor == nullptr) {
      // Owned by the effect from PostConstructor on, as in the VST build.
      editor = new OdrkCrossDelayView(effect);
      editor->PostConstructor(true, 0, 0);
    }
    auto ui =
        std::make_unique<Ui>(instance, editor, write, controller,
                             static_cast<const LV2UI_Resize*>(Feature(features, LV2_UI__resize)),
                             static_cast<const LV2UI_Touch*>(Feature(features, LV2_UI__touch)));
    // On failure the unique_ptr deletes the Ui; Open has already unlinked and closed the editor.
    if (!ui->Open(reinterpret_cast<uintptr_t>(parent))) return nullptr;
    *widget = ui->Widget();
    // The host now owns the Ui and hands it back to Cleanup.
    return ui.release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Veltrane: cannot open the editor: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Veltrane: cannot open the editor\n");
  }
  return nullptr;
}

void Cleanup(LV2UI_Handle handle) {
  auto* ui = static_cast<Ui*>(handle);
  ui->Close();
  // Close runs first, so the effect never keeps a link to a deleted Ui.
  delete ui;
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
  static_cast<Ui*>(handle)->PortEvent(port, size, format, buffer);
}

int Idle(LV2UI_Handle handle) {
  return static_cast<Ui*>(handle)->Idle();
}

const LV2UI_Idle_Interface kIdleInterface = {Idle};

const void* ExtensionData(const char* uri) {
  // The idle interface is the only extension data offered; Idle returning 1 is how the UI asks to
  // be closed.
  return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdleInterface : nullptr;
}

// Index 1 is the fx-loop build, the same order UiDescriptor uses.
const LV2UI_Descriptor kDescriptors[2] = {
    {lv2ports::UiUri(false), Instantiate, Cleanup, PortEvent, ExtensionData},
    {lv2ports::UiUri(true), Instantiate, Cleanup, PortEvent, ExtensionData},
};

}  // namespace

const LV2UI_Descriptor* UiDescriptor(bool fxLoop) {
  return &kDescriptors[fxLoop ? 1 : 0];
}

}  // namespace lv2plugin
