/*
 * Builds the cross-delay editor from its Lua skin and keeps the delay slider in step with the
 * effect. CreateUI makes the VTmanager, registers the skin functions and metatables below, then
 * runs the skin, which calls them to make textured controls, meters, displays and renderers. The
 * skin functions check all their arguments before allocating anything, because Lua errors skip
 * destructors. Parameter changes arrive through setParameter, are queued in m_listener and are
 * delivered in idle to Listener, which moves the delay slider. Moving the slider sets the delay
 * time back through DelaySliderMoved. Preferences dialogs opened from the Prefs button live in
 * m_dialogs until they close.
 */
#include "editor/OdrkCrossDelayView.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/PreferencesDialog.h"
#include "editor/WaveformDisplay.h"
#include "engine/DataToGui.h"
#include "gui/Manager.h"
#include "gui/Renderers.h"
#include "gui/TexturedControls.h"
#include "gui/VTmanager.h"
#include "shell/CAAUParameter.h"
#include "shell/OdrkAuBase.h"
#include "engine/ParamTable.h"

// As in the skin functions of the base: Lua errors jump out of these without
// running destructors, so no object with one is alive when an argument is
// checked or an error raised.

namespace {

using OD::Editor;

constexpr int kPrefsHelpId = -2;
constexpr int kDelaySliderHelpId = -3;
// Help texts for the two negative help ids; the list ends with a null entry.
const char* kHelpTexts[] = {"Preferences", "Delay time", nullptr};

// Every skin function finds its view through the Lua state's refcon, which the editor sets to the
// view.
OdrkCrossDelayView* View(lua_State* L) { return static_cast<OdrkCrossDelayView*>(Editor::getRefCon(L)); }

OD::Manager& OpenManager(lua_State* L) {
  OD::Manager* manager = View(L)->GetManager();
  if (manager == nullptr) {
    luaL_error(L, "the editor is not open");
    // Tells the compiler that control never reaches the line below, so no return value is needed
    // on this path.
    __builtin_unreachable();  // luaL_error does not return
  }
  return *manager;
}

// The manager while createUI builds the view; an error at any other time
// (see Editor::BuildingManager).
OD::Manager& BuildingManager(lua_State* L, const char* function) {
  return Editor::BuildingManager(L, function);
}

// Raises "the editor is not open" when there is no manager, before the data block is used.
const DataToGui* Data(lua_State* L) { return OpenManager(L).GetDataToGui(); }

float Number(lua_State* L, int index) { return static_cast<float>(luaL_checknumber(L, index)); }

// The renderer a textured control draws through: the skin keeps it in a
// global of that name.
template <typename Renderer>
Renderer* RendererGlobal(lua_State* L, const char* global, const char* tag) {
  lua_getglobal(L, global);
  // The tag names the metatable that the skin's renderer object must carry.
  auto* renderer = static_cast<Renderer*>(Editor::getObject(L, lua_gettop(L), tag));
  // Pops the global again so that the stack is as the caller left it.
  lua_pop(L, 1);
  return renderer;
}

OD::TexturedKnobRenderer* KnobRenderer(lua_State* L) {
  return RendererGlobal<OD::TexturedKnobRenderer>(L, "theKnobRenderer",
                                                  OdrkCrossDelayView::kMetatableKnobRenderer);
}
OD::TexturedButtonRenderer* ButtonRenderer(lua_State* L) {
  return RendererGlobal<OD::TexturedButtonRenderer>(L, "theButtonRenderer",
                                                    OdrkCrossDelayView::kMetatableButtonRenderer);
}
OD::TexturedSliderRenderer* SliderRenderer(lua_State* L) {
  return RendererGlobal<OD::TexturedSliderRenderer>(L, "theSliderRenderer",
                                                    OdrkCrossDelayView::kMetatableSliderRenderer);
}


// ---- Skin functions -----------------------------------------------------------

int LuaParamButton(lua_State* L) {
  const int top = lua_gettop(L);
  // Every argument is read and the renderer fetched before the manager is asked for, so any
  // argument error is raised before anything is allocated.
  const int id = Editor::ParamArg(L, 1);
  const float x = Number(L, 2), y = Number(L, 3), w = Number(L, 4), h = Number(L, 5);
  const float u = Number(L, 6), v = Number(L, 7);
  OD::TexturedButtonRenderer* renderer = ButtonRenderer(L);
  OD::Manager& manager = BuildingManager(L, "paramButton");
  // With eight or more arguments the button is held while pressed; with seven it is a plain
  // textured button.
  OD::UIElement* button =
      top >= 8 ? new OD::TexturedHoldButton(&manager, renderer, x, y, w, h, u, v, id)
               : new OD::TexturedButton(&manager, renderer, x, y, w, h, u, v, id);
  View(L)->PushObject(L, button, Editor::kMetatableTagUIElement);
  return 1;
}

int LuaTextField(lua_State* L) {
  const int id = Editor::ParamArg(L, 1);
  const char* label = luaL_checkstring(L, 2);
  const float x = Number(L, 3), y = Number(L, 4), w = Number(L, 5), h = Number(L, 6);
  // The format is optional and defaults to the empty string.
  const char* format = luaL_optstring(L, 7, "");
  OD::Manager& manager = BuildingManager(L, "textField");
  View(L)->PushObject(L, new OD::LabelledTextField(&manager, label, id, x, y, w, h, format),
                      Editor::kMetatableTagUIElement);
  return 1;
}

int LuaIndicator(lua_State* L) {
  // Needs the editor to be open; the data block supplies the flag that the indicator shows.
  const DataToGui* data = Data(L);
  const std::atomic<uint8_t>* flag = nullptr;
  if (lua_type(L, 1) == LUA_TNUMBER) {
    const int which = static_cast<int>(lua_tointeger(L, 1));
    // A numeric id picks a script flag from 0 to kNumScriptFlags - 1; anything outside that range
    // raises an error instead of reading past the array.
    if (which < 0 || which >= DataToGui::kNumScriptFlags) {
      return luaL_error(L, "indicator id out of range: %d", which);
    }
    flag = &data->scriptFlags[which];
  } else {
    const char* which = luaL_checkstring(L, 1);
    // A string id names one of the two fixed flags; any other name is an error.
    if (std::strcmp(which, "PendingPunch") == 0) {
      flag = &data->PendingPunch;
    } else if (std::strcmp(which, "DigitalModeActive") == 0) {
      flag = &data->DigitalModeActive;
    } else {
      return luaL_error(L, "unknown indicator: %s", which);
    }
  }
  const float x = Number(L, 2), y = Number(L, 3), w = Number(L, 4), h = Number(L, 5);
  const float u = Number(L, 6), v = Number(L, 7);
  OD::TexturedButtonRenderer* renderer = ButtonRenderer(L);
  OD::Manager& manager = BuildingManager(L, "indicator");
  View(L)->PushObject(L, new OD::TexturedIndicator(&manager, renderer, x, y, w, h, u, v, flag),
                      Editor::kMetatableTagUIElement);
  return 1;
}

void DelaySliderProc(OD::CallbackSlider* slider, float position, void* view) {
  static_cast<OdrkCrossDelayView*>(view)->DelaySliderMoved(position);
}

// Arguments: x, y, w, h, orientation, texture u and v, then the thumb's width and height.
int LuaDelaySlider(lua_State* L) {
  const float x = Number(L, 1), y = Number(L, 2), w = Number(L, 3), h = Number(L, 4);
  const OD::Slider::Orientation orientation = Editor::OrientationArg(L, 5);
  const float u = Number(L, 6), v = Number(L, 7);
  const float thumbWidth = Number(L, 8), thumbHeight = Number(L, 9);
  OdrkCrossDelayView* view = View(L);
  // A view holds only one delay slider, because Listener and DelaySliderMoved drive that single
  // one.
  if (view->DelaySlider() != nullptr) return luaL_error(L, "delay slider has already been created");
  OD::TexturedSliderRenderer* renderer = SliderRenderer(L);
  OD::Manager& manager = BuildingManager(L, "delaySlider");
  // The slider reports each move to DelaySliderProc with the view as its data; it is tied to
  // kDelayTime and shows the delay slider's help text.
  auto* slider = new OD::TexturedCallbackSlider(
      &manager, renderer, u, v, thumbWidth, thumbHeight, DelaySliderProc, view, kDelayTime,
      x, y, w, h, orientation, kDelaySliderHelpId);
  view->SetDelaySlider(slider);
  view->PushObject(L, slider, Editor::kMetatableTagUIElement);
  return 1;
}

int LuaValueDisplay(lua_State* L) {
  OD::Manager& manager = BuildingManager(L, "valueDisplay");
  auto* display = new OD::Display(&manager, manager.GetDataToGui());
  // The display is attached under the root directly, not returned for the skin to place.
  manager.Root()->AddChild(display);
  View(L)->PushObject(L, display, OdrkCrossDelayView::kMetatableValueDisplay);
  return 1;
}

OD::Display* DisplayArg(lua_State* L) {
  return static_cast<OD::Display*>(
      Editor::getObject(L, 1, OdrkCrossDelayView::kMetatableValueDisplay));
}

int DisplaySetPosition(lua_State* L) {
  OD::Display* display = DisplayArg(L);
  const char* which = luaL_checkstring(L, 2);
  // The position in this list is cast to OD::Display::Slot, so it must keep the enum's order and
  // hold at least kSlotCount names.
  static const char* const kSlots[] = {"Tempo", "DelayTime", "DelayBeats", "EnvLevel"};
  int slot = -1;
  for (int i = 0; i < OD::Display::kSlotCount; ++i) {
    if (std::strcmp(which, kSlots[i]) == 0) slot = i;
  }
  if (slot < 0) return luaL_error(L, "unknown value display: %s", which);
  display->SetSlot(static_cast<OD::Display::Slot>(slot), Number(L, 3), Number(L, 4),
                   Number(L, 5), Number(L, 6));
  return 0;
}

int DisplaySetColour(lua_State* L) {
  OD::Display* display = DisplayArg(L);
  display->SetColour({Number(L, 2), Number(L, 3), Number(L, 4), Number(L, 5)});
  return 0;
}

int LuaLevelMeters(lua_State* L) {
  auto* texture = static_cast<OD::Texture*>(Editor::getObject(L, 1, Editor::kMetatableTagTexture));
  const float u = Number(L, 2), v = Number(L, 3), w = Number(L, 4), h = Number(L, 5);
  OD::Manager& manager = BuildingManager(L, "levelMeters");
  auto* meters = new OD::TexturedMeters(&manager, texture, u, v, w, h);
  // Meters are added to the manager as an effect, like the renderers below, not as child elements.
  manager.AddEffect(meters);
  View(L)->PushObject(L, meters, OdrkCrossDelayView::kMetatableLevelMeters);
  return 1;
}

int MetersAdd(lua_State* L) {
  auto* meters = static_cast<OD::TexturedMeters*>(
      Editor::getObject(L, 1, OdrkCrossDelayView::kMetatableLevelMeters));
  const char* which = luaL_checkstring(L, 2);
  const float x = Number(L, 3), y = Number(L, 4);
  // Only allowed while the view is being built; the meter's level is then taken from the open
  // manager's data block.
  BuildingManager(L, "add");
  const DataToGui* data = Data(L);
  const std::atomic<float>* level = nullptr;
  if (std::strcmp(which, "InputRmsLeft") == 0) {
    level = &data->InputRmsLeft;
  } else if (std::strcmp(which, "InputRmsRight") == 0) {
    level = &data->InputRmsRight;
  } else if (std::strcmp(which, "FxRmsLeft") == 0) {
    level = &data->FxRmsLeft;
  } else if (std::strcmp(which, "FxRmsRight") == 0) {
    level = &data->FxRmsRight;
  } else {
    return luaL_error(L, "unknown level meter: %s", which);
  }
  meters->Add(x, y, level);
  // Trims the stack to the four checked arguments, so the value returned is the fourth, y.
  lua_settop(L, 4);
  return 1;  // its last argument
}

int LuaSetBackgroundTexture(lua_State* L) {
  auto* texture = static_cast<OD::Texture*>(Editor::getObject(L, 1, Editor::kMetatableTagTexture));
  // The cast holds because CreateUI always makes the manager as a VTmanager.
  static_cast<VTmanager&>(BuildingManager(L, "setBackgroundTexture")).SetBackgroundTexture(texture);
  return 0;
}

int LuaKnobRenderer(lua_State* L) {
  auto* texture = static_cast<OD::Texture*>(Editor::getObject(L, 1, Editor::kMetatableTagTexture));
  const float u = Number(L, 2), v = Number(L, 3), size = Number(L, 4);
  OD::Manager& manager = BuildingManager(L, "knobRenderer");
  auto* renderer = new OD::TexturedKnobRenderer(&manager, texture, u, v, size);
  manager.AddEffect(renderer);
  View(L)->PushObject(L, renderer, OdrkCrossDelayView::kMetatableKnobRenderer);
  return 1;
}

// Shared by the button and slider renderers, which need only a texture, unlike the knob renderer,
// which also takes coordinates and a size.
template <typename Renderer>
int NewRenderer(lua_State* L, const char* tag, const char* function) {
  auto* texture = static_cast<OD::Texture*>(Editor::getObject(L, 1, Editor::kMetatableTagTexture));
  OD::Manager& manager = BuildingManager(L, function);
  auto* renderer = new Renderer(&manager, texture);
  manager.AddEffect(renderer);
  View(L)->PushObject(L, renderer, tag);
  return 1;
}

int LuaButtonRenderer(lua_State* L) {
  return NewRenderer<OD::TexturedButtonRenderer>(L, OdrkCrossDelayView::kMetatableButtonRenderer,
                                                 "buttonRenderer");
}

int LuaSliderRenderer(lua_State* L) {
  return NewRenderer<OD::TexturedSliderRenderer>(L, OdrkCrossDelayView::kMetatableSliderRenderer,
                                                 "sliderRenderer");
}

int LuaWaveformDisplay(lua_State* L) {
  const float x = Number(L, 1), y = Number(L, 2), w = Number(L, 3), h = Number(L, 4);
  OdrkCrossDelayView* view = View(L);
  // Only one waveform display per view; CreateUI hands its vertices to that one.
  if (view->Waveform() != nullptr) {
    return luaL_error(L, "waveform display has already been created");
  }
  OD::Manager& manager = BuildingManager(L, "waveformDisplay");
  // The effect is told to produce waveform data before the display that shows it is made.
  view->Owner()->SetWaveformEnabled(true);
  auto* display = new OD::WaveformDisplay(&manager, x, y, w, h, manager.GetDataToGui());
  view->SetWaveform(display);
  view->PushObject(L, display, OdrkCrossDelayView::kMetatableWaveformDisplay);
  return 1;
}

OD::WaveformDisplay* WaveformArg(lua_State* L) {
  return static_cast<OD::WaveformDisplay*>(
      Editor::getObject(L, 1, OdrkCrossDelayView::kMetatableWaveformDisplay));
}

int WaveformSetVisible(lua_State* L) {
  WaveformArg(L)->SetVisible(lua_toboolean(L, 2) != 0);
  return 0;
}

int WaveformIsVisible(lua_State* L) {
  lua_pushboolean(L, WaveformArg(L)->IsVisible());
  return 1;
}

int WaveformSetMoving(lua_State* L) {
  WaveformArg(L)->SetMoving(lua_toboolean(L, 2) != 0);
  return 0;
}

int WaveformIsMoving(lua_State* L) {
  lua_pushboolean(L, WaveformArg(L)->IsMoving());
  return 1;
}

// Iterated with a range-for in CreateUI, so this table needs no null end entry; the method tables
// below do end in one.
const luaL_Reg kFunctions[] = {
    {"paramButton", LuaParamButton},
    {"textField", LuaTextField},
    {"indicator", LuaIndicator},
    {"delaySlider", LuaDelaySlider},
    {"valueDisplay", LuaValueDisplay},
    {"levelMeters", LuaLevelMeters},
    {"setBackgroundTexture", LuaSetBackgroundTexture},
    {"knobRenderer", LuaKnobRenderer},
    {"buttonRenderer", LuaButtonRenderer},
    {"sliderRenderer", LuaSliderRenderer},
    {"waveformDisplay", LuaWaveformDisplay},
};

const luaL_Reg kValueDisplayMethods[] = {
    {"setPosition", DisplaySetPosition}, {"setColour", DisplaySetColour}, {nullptr, nullptr}};
const luaL_Reg kMeterMethods[] = {{"add", MetersAdd}, {nullptr, nullptr}};
const luaL_Reg kWaveformMethods[] = {{"setVisible", WaveformSetVisible},
                                     {"isVisible", WaveformIsVisible},
                                     {"setMoving", WaveformSetMoving},
                                     {"isMoving", WaveformIsMoving},
                                     {nullptr, nullptr}};

}  // namespace

OdrkCrossDelayView::OdrkCrossDelayView(AudioEffect* effect)
    : PluginEditor(effect), m_listener(&OdrkCrossDelayView::Listener, this, kNumParams) {
  // A skin button named "Prefs" opens the preferences dialog and shows the "Preferences" help
  // text.
  m_buttons["Prefs"] = {&OdrkCrossDelayView::AboutButtonProc, kPrefsHelpId};
  // The listener reports only these three parameters, which are the ones that set the delay
  // slider's position.
  for (int id : {kDelaySliderMin, kDelaySliderMax, kDelayTime}) m_listener.Add(id, this);
}

// The qualified call runs this class's close, so dialogs and the stored slider and waveform
// pointers are dropped too.
OdrkCrossDelayView::~OdrkCrossDelayView() { OdrkCrossDelayView::close(); }

void OdrkCrossDelayView::CreateUI(float, float) {
  // Read before the skin runs, so the skin can test the isFxLoopVersion global it is given below.
  m_isFxLoop = EffectOwner().IsFxLoop();
  lua_State* L = LuaInit();
  auto* manager = new VTmanager(&EffectOwner(), kNumParams);
  SetManager(manager);
  // The manager is set even when Lua could not start; the editor then opens with no skin-built
  // controls.
  if (L == nullptr) return;
  LuaGetFonts();
  manager->SetHelpStrings(kHelpTexts);
  manager->SetOverlayPass(true);

  // The functions and metatables must exist before LuaCreateUI runs the skin that calls them.
  for (const luaL_Reg& function : kFunctions) lua_register(L, function.name, function.func);
  NewMetatable(L, kMetatableKnobRenderer, nullptr);
  NewMetatable(L, kMetatableButtonRenderer, nullptr);
  NewMetatable(L, kMetatableSliderRenderer, nullptr);
  NewMetatable(L, kMetatableLevelMeters, kMeterMethods);
  NewMetatable(L, kMetatableValueDisplay, kValueDisplayMethods);
  NewMetatable(L, kMetatableWaveformDisplay, kWaveformMethods);
  lua_pushboolean(L, m_isFxLoop);
  lua_setglobal(L, "isFxLoopVersion");

  LuaCreateUI(&m_buttons);

  // Only a skin that called waveformDisplay has a display to receive the effect's vertices.
  if (m_waveform != nullptr) m_waveform->Set(EffectOwner().WaveformVertices());
}

OD::UIElement* OdrkCrossDelayView::CreateKnob(lua_State* L, int id, const char* label, float x,
                                              float y, float size) {
  OD::TexturedKnobRenderer* renderer = KnobRenderer(L);  // may raise: before anything is made
  return new OD::QwilKnob(GetManager(), renderer, id, label, x, y, size);
}

OD::UIElement* OdrkCrossDelayView::CreateSlider(lua_State* L, int, int id, float x, float y,
                                                float width, float height,
                                                OD::Slider::Orientation orientation) {
  // The skin's slider call carries texture u and v and the thumb's width and height as arguments 7
  // to 10; all are checked before the slider is allocated.
  const float u = Number(L, 7), v = Number(L, 8);
  const float thumbWidth = Number(L, 9), thumbHeight = Number(L, 10);
  OD::TexturedSliderRenderer* renderer = SliderRenderer(L);
  return new OD::TexturedSlider(GetManager(), renderer, u, v, thumbWidth, thumbHeight, id, x, y,
                                width, height, orientation);
}

OD::UIElement* OdrkCrossDelayView::CreateButton(lua_State* L, int top, const char*,
                                                OD::Button::Callback callback, void* data,
                                                float x, float y, float width, float height,
                                                int helpId) {
  const float u = Number(L, 7), v = Number(L, 8);
  // A ninth argument must be a whole number; the one action there is, the
  // preferences, needs none and keeps the editor as its data.
  if (top > 8) luaL_checkinteger(L, 9);
  OD::TexturedButtonRenderer* renderer = ButtonRenderer(L);
  return new OD::TexturedStatefulButton(GetManager(), renderer, callback, data, x, y, width,
                                        height, u, v, helpId, OD::StatefulButton::kMomentary);
}

OD::UIElement* OdrkCrossDelayView::CreateLuaButton(lua_State* L, int, const char*,
                                                   OD::Button::Callback callback, void* data,
                                                   float x, float y, float width, float height,
                                                   int helpId, OD::StatefulButton::Type type) {
  // For Lua buttons the texture coordinates are arguments 9 and 10.
  const float u = Number(L, 9), v = Number(L, 10);
  OD::TexturedButtonRenderer* renderer = ButtonRenderer(L);
  return new OD::TexturedStatefulButton(GetManager(), renderer, callback, data, x, y, width,
                                        height, u, v, helpId, type);
}

OD::UIElement* OdrkCrossDelayView::CreateDropDown(lua_State*, int id, float x, float y,
                                                  float width, float height) {
  return new OD::VTDropDown(GetManager(), id, x, y, width, height);
}

void OdrkCrossDelayView::AddUIElementTags() { AddElementTag(kMetatableWaveformDisplay); }

void OdrkCrossDelayView::close() {
  // Dialogs are closed before the base class closes the editor, and the raw slider and waveform
  // pointers are cleared after it, so a later CreateUI may make them again.
  m_dialogs.clear();
  PluginEditor::close();
  m_delaySlider = nullptr;
  m_waveform = nullptr;
}

void OdrkCrossDelayView::idle() {
  // Delivers queued parameter changes to Listener first, so the delay slider is current before the
  // base class's idle work.
  m_listener.DoCallbacks();
  PluginEditor::idle();
  for (auto& dialog : m_dialogs) dialog->Idle();
  // Closed dialogs are removed only after the loop, so no dialog is destroyed while the loop is
  // still walking the list.
  std::erase_if(m_dialogs, [](const auto& dialog) { return !dialog->IsOpen(); });
}

void OdrkCrossDelayView::setParameter(int id, float value) {
  // Queued for the listener here; the slider moves later, when idle delivers it.
  m_listener.Notify(id, value);
  PluginEditor::setParameter(id, value);
}

void OdrkCrossDelayView::ProgramChanged() {
  // Without an effect there is nothing to refresh the listener from.
  if (OdrkAuBase* plugin = Plugin()) m_listener.UpdateAll(plugin);
  OD::Editor::ProgramChanged();
}

float OdrkCrossDelayView::DelaySliderPosition() const {
  OdrkAuBase* plugin = Plugin();
  if (plugin == nullptr) return 0.0f;
  const float delay = plugin->GetParameterValue(kDelayTime);
  const float low = plugin->GetParameterValue(kDelaySliderMin);
  const float high = plugin->GetParameterValue(kDelaySliderMax);
  // Maps the delay onto the slider's range: with a delay of 250, a minimum of 100 and a maximum of
  // 600, the position is (250 - 100) / 500 = 0.3.
  const float position = (delay - low) / (high - low);
  // An empty range with the delay at its end gives 0/0; a delay outside an empty range gives an
  // infinity, which the clamp makes 0 or 1.
  if (std::isnan(position)) return 0.0f;
  return std::clamp(position, 0.0f, 1.0f);
}

void OdrkCrossDelayView::Listener(void* view, void*, int32_t id, float) {
  auto* self = static_cast<OdrkCrossDelayView*>(view);
  // The listener calls this for each queued change, and ids other than these three are ignored.
  if (id != kDelayTime && id != kDelaySliderMin && id != kDelaySliderMax) return;
  if (self->m_delaySlider != nullptr) self->m_delaySlider->SetPosition(self->DelaySliderPosition());
}

void OdrkCrossDelayView::DelaySliderMoved(float position) {
  OdrkAuBase* plugin = Plugin();
  if (plugin == nullptr) return;
  const float low = plugin->GetParameterValue(kDelaySliderMin);
  const float high = plugin->GetParameterValue(kDelaySliderMax);
  // The inverse of DelaySliderPosition: a position of 0.3 with a minimum of 100 and a maximum of
  // 600 sets the delay to 100 + 500 × 0.3 = 250.
  CAAUParameter(plugin, kDelayTime, 0, 0).SetValue(nullptr, nullptr, low + (high - low) * position);
}

void OdrkCrossDelayView::AboutButtonProc(OD::Button*, void* data) {
  // A compiled-in button's data is the skin-built editor (OD::Editor).
  auto* view = static_cast<OdrkCrossDelayView*>(static_cast<OD::Editor*>(data));
  std::string error;
  // On failure Open returns null and nothing is kept; the message it writes to error is not shown.
  if (auto dialog = OD::PreferencesDialog::Open(view->Plugin(), &error)) {
    view->m_dialogs.push_back(std::move(dialog));
  }
}
