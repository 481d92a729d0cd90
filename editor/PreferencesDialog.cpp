#include "editor/PreferencesDialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gui/Editor.h"
#include "gui/Font.h"
#include "gui/Manager.h"
#include "midi/ScriptDiscovery.h"
#include "platform/OpenUrl.h"
#include "platform/View.h"
#include "editor/EffectEditorOwner.h"
#include "shell/CAAUParameter.h"
#include "shell/OdrkAuBase.h"
#include "shell/OdrkEditor.h"
#include "engine/ParamTable.h"
#include "shell/Preferences.h"

namespace OD {

namespace {

// The editor's panel: charcoal.
constexpr Vec3 kPanel{0.145f, 0.145f, 0.155f};

// A window that cannot be made although its description is fine (no
// display, no GL visual).
constexpr int32_t kErrWindowNotMade = -10961;

}  // namespace

// The dialog's window as the manager wants it: an editor whose view is a
// top-level window instead of a child of the host's.
class PreferencesDialog::Window : public OdrkEditor {
 public:
  explicit Window(OdrkAuBase* plugin) : OdrkEditor(plugin), m_owner(plugin, this) {}
  EffectEditorOwner& Owner() { return m_owner; }

  bool Create(const std::string& title, int width, int height, std::string* error) {
    SetEditorSize(width, height);
    m_view = platform::View::CreateTopLevel(title, width, height, error);
    return m_view != nullptr;
  }

 private:
  EffectEditorOwner m_owner;
};

// Hears the window manager's close button.
class PreferencesDialog::CloseHandler : public platform::ViewEventHandler {
 public:
  explicit CloseHandler(bool* closeWanted) : m_closeWanted(closeWanted) {}
  bool OnViewEvent(const platform::ViewEvent&) override {
    *m_closeWanted = true;
    return true;
  }

 private:
  bool* m_closeWanted;
};

PreferencesDialog::PreferencesDialog(OdrkAuBase* plugin) : m_plugin(plugin) {
  m_handler = [this](DialogControl& control) { HandleCommand(control); };
}

PreferencesDialog::~PreferencesDialog() {
  Close();
}

std::unique_ptr<PreferencesDialog> PreferencesDialog::Open(OdrkAuBase* plugin, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  WindowLayout layout;
  const int32_t status = LoadWindowLayout(kWindowsResource, nullptr, kWindowName, &layout, error);
  if (status == kErrLayoutResourceMissing) {
    std::printf("CreateNibReferenceWithCFBundle %d\n", static_cast<int>(status));
    return nullptr;
  }
  if (status != 0) {
    std::printf("CreateWindowFromNib %d\n", static_cast<int>(status));
    return nullptr;
  }
  std::unique_ptr<PreferencesDialog> dialog(new PreferencesDialog(plugin));
  if (!dialog->Build(layout, error)) {
    std::printf("CreateWindowFromNib %d\n", static_cast<int>(kErrWindowNotMade));
    return nullptr;
  }
  return dialog;
}

bool PreferencesDialog::Build(const WindowLayout& layout, std::string* error) {
  m_window = std::make_unique<Window>(m_plugin);
  if (!m_window->Create(layout.title, layout.width, layout.height, error)) return false;
  m_manager = std::make_unique<Manager>(&m_window->Owner(), 0);
  Manager& manager = *m_manager;
  manager.SetWindowSize(layout.width, layout.height);
  manager.SetBackgroundColour(kPanel);
  // No banner: the dialog has its own texts.
  manager.SetBannerColour({0.0f, 0.0f, 0.0f, 0.0f});
  manager.SetBannerPosition(-100.0f, false);
  manager.SetOverlayPass(true);  // the pop-up's open list
  manager.SetFonts(Font::Create({{"DejaVuSans.ttf", 12}}).release(), nullptr, nullptr);
  for (const ControlLayout& entry : layout.controls) {
    DialogControl* control = MakeDialogControl(&manager, entry, layout.height, &m_handler);
    if (control == nullptr) continue;
    manager.Root()->AddChild(control);
    if (auto* note = dynamic_cast<NoteLine*>(control)) m_note = note;
  }
  Fill();
  if (!manager.CreateControl(0.0f, 0.0f)) {
    *error = "cannot embed the dialog's view";
    return false;
  }
  m_closeHandler = std::make_unique<CloseHandler>(&m_closeWanted);
  GetView()->WindowTarget().Install(
      m_closeHandler.get(), static_cast<uint32_t>(platform::ViewEventKind::kCloseRequested));
  manager.CreateRenderTask();
  m_open = true;
  return true;
}

platform::View* PreferencesDialog::GetView() const {
  return m_window != nullptr ? m_window->GetView() : nullptr;
}

DialogControl* PreferencesDialog::FindControl(const char* code) const {
  if (!m_manager) return nullptr;
  for (UIElement* element : m_manager->Root()->Children()) {
    auto* control = static_cast<DialogControl*>(element);
    if (control->Code() == code) return control;
  }
  return nullptr;
}

void PreferencesDialog::Fill() {
  if (auto* choice = Find("midr")) choice->SetValue(g_midiRxAll ? 2 : 1);
  if (auto* box = Find("mido")) box->SetValue(g_midiOutput ? 1 : 0);
  if (auto* box = Find("rndt")) box->SetValue(g_roundedTempos ? 1 : 0);
  if (auto* box = Find("lgyf")) box->SetValue(g_legacyFilter ? 1 : 0);
  if (auto* version = Find<DialogText>("vers")) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", 2, 1, 2);
    version->SetText(text);
  }
  if (auto* menu = Find<PopupMenu>("skin")) {
    std::vector<std::string> skins;
    GetSkins(skins);
    menu->RemoveAllItems();
    menu->AddItem("Default");
    for (const std::string& skin : skins) menu->AddItem(skin);
    std::string chosen;
    GetPrefString(kPrefSkin, chosen);
    // The last skin of that exact name; a skin no longer there is the default.
    int item = 1;
    for (size_t i = 0; i < skins.size(); ++i) {
      if (skins[i] == chosen) item = static_cast<int>(i) + 2;
    }
    menu->SetMaximum(static_cast<int>(skins.size()) + 1);
    menu->SetValue(item);
  }
  if (auto* field = Find<TextEntry>("oscp")) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(g_OSCBasePort.load()));
    field->SetText(text);
    field->SetKeyFilter(&Editor::NumericFilter);
  }
  if (auto* field = Find<TextEntry>("tapm")) {
    field->SetText(std::to_string(KeepTapeMinutes()));
    field->SetKeyFilter(&Editor::NumericFilter);
  }
  if (auto* box = Find("iaur")) {
    box->SetValue(g_ignoreReset ? 1 : 0);
    box->SetEnabled(false);
  }
}

void PreferencesDialog::HandleCommand(DialogControl& control) {
  const std::string& code = control.Code();
  const int value = control.Value();
  if (code == "midr") {
    const bool all = value == 2;
    g_midiRxAll = all;
    SetPrefInt(kPrefMidiReceiveOption, all ? 1 : 0);
    // This instance's scripts see the choice at once; others at their next
    // refresh of the globals.
    m_window->Owner().MidiReceiveChanged(all);
  } else if (code == "mido") {
    // The running MIDI output stays as it is: the preference counts when a
    // plug-in is next created.
    SetPrefInt(kPrefMidiOutput, value != 0 ? 1 : 0);
    if (m_note != nullptr) m_note->Show(kMidiOutputNote);
  } else if (code == "rndt" || code == "lgyf" || code == "iaur") {
    const bool on = value != 0;
    std::atomic<bool>& global = code == "rndt"   ? g_roundedTempos
                                : code == "lgyf" ? g_legacyFilter
                                                 : g_ignoreReset;
    const char* key = code == "rndt"   ? kPrefRoundedTempos
                      : code == "lgyf" ? kPrefLegacyFilter
                                       : kPrefIgnoreReset;
    global = on;
    SetPrefInt(key, on ? 1 : 0);
  } else if (code == "skin") {
    auto& menu = static_cast<PopupMenu&>(control);
    const std::string name = value == 1 ? std::string() : menu.ItemText(value);
    SetPrefString(kPrefSkin, name);
    m_window->Owner().SkinChanged(name.c_str());
  } else if (code == "ok  ") {
    ApplyPort();
    ApplyTapeMinutes();
    m_closeWanted = true;
  } else if (code == "vweb") {
    std::string why;
    if (!platform::OpenUrl(kWebPage, &why)) std::fprintf(stderr, "Veltrane: %s\n", why.c_str());
  }
}

void PreferencesDialog::ApplyPort() {
  auto* field = Find<TextEntry>("oscp");
  if (field == nullptr) return;
  int port = 0;
  // Not a number, or no port an instance could listen on: ignored.
  if (std::sscanf(field->Text().c_str(), "%d", &port) != 1) return;
  if (port <= 0 || port > kMaxOscBasePort) return;
  SetPrefInt(kPrefOscBasePort, port);
  g_OSCBasePort = port;
  if (m_plugin != nullptr) {
    // Setting the offset again moves this instance's server to the new base.
    const CAAUParameter offset(m_plugin, kOscPortOffset, 0, 0);
    offset.SetValue(nullptr, nullptr, offset.GetValue());
  }
}

void PreferencesDialog::ApplyTapeMinutes() {
  auto* field = Find<TextEntry>("tapm");
  if (field == nullptr) return;
  // Digits only (the field lets a minus through), and at most what the
  // preference can hold: anything else is left out.
  const std::string text = field->Text();
  if (text.empty()) return;
  int minutes = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return;
    minutes = 10 * minutes + (digit - '0');
    if (minutes > kMaxKeepTapeMinutes) return;
  }
  SetPrefInt(kPrefKeepTapeMinutes, minutes);
}

void PreferencesDialog::Idle() {
  if (!m_open) return;
  m_window->idle();
  if (m_closeWanted) {
    Close();
    return;
  }
  // With constant redraw the window's events wake its render thread, which
  // rests while nothing moves; without it, a frame at every idle, which what
  // the idle call changed (its events) makes whole.
  if (Manager::ms_enableConstantRedraw) {
    m_manager->WakeIfChanged();
  } else {
    m_manager->RequestFrame();
  }
}

void PreferencesDialog::Close() {
  m_open = false;
  m_note = nullptr;
  if (m_window != nullptr && m_closeHandler != nullptr && m_window->GetView() != nullptr) {
    m_window->GetView()->WindowTarget().Remove(m_closeHandler.get());
  }
  // The render thread draws into the window: it stops with the manager,
  // before the window goes.
  m_manager.reset();
  m_window.reset();
  m_closeHandler.reset();
}

}  // namespace OD
