/*
 * Adapts this plug-in's effect to the toolkit's editor owner interface, so the skin-built editor
 * and the preferences window reach parameters, properties and preferences through one object. Most
 * calls forward to the effect, either through CAAUParameter wrappers made per call or through the
 * editor_properties functions. When the effect pointer is null, each call here that guards for it
 * returns zero, null, false or an empty text, or does nothing. Parameter changes reach the toolkit
 * through a ListenerQueue wrapping an OdrkListener. Calls about other instances go to the instance
 * tracker's static functions, and the Lua OSC call goes to the effect's OSC helper.
 */
#include "editor/EffectEditorOwner.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>
#include <utility>

#include "osc/OSCHelper.h"
#include "shell/CAAUParameter.h"
#include "shell/EditorProperties.h"
#include "shell/OdrkCrossDelay.h"
#include "shell/OdrkEditor.h"
#include "shell/OdrkInstanceTracker.h"
#include "shell/OdrkListener.h"
#include "shell/Preferences.h"

namespace {

// The toolkit's listener is the effect's notification queue.
class ListenerQueue final : public OD::ParameterListener {
 public:
  // Keeps the effect beside the listener because UpdateAll needs it; the rest of the toolkit's
  // listener calls pass straight through to the OdrkListener.
  ListenerQueue(OdrkAuBase* plugin, Callback callback, void* userData, int count)
      : m_plugin(plugin), m_listener(callback, userData, count) {}

  void Add(int32_t id, void* object) override { m_listener.Add(id, object); }
  void Notify(int32_t id, float value) override { m_listener.Notify(id, value); }
  void DoCallbacks() override { m_listener.DoCallbacks(); }
  void UpdateAll() override {
    // A queue made for an owner with no effect has nothing to refresh from, so UpdateAll is
    // skipped.
    if (m_plugin != nullptr) m_listener.UpdateAll(m_plugin);
  }
  int PendingCount() override { return m_listener.PendingCount(); }

 private:
  OdrkAuBase* m_plugin;
  OdrkListener m_listener;
};

}  // namespace

EffectEditorOwner::EffectEditorOwner(OdrkAuBase* plugin, OdrkEditor* window)
    : m_plugin(plugin), m_window(window) {}

platform::View* EffectEditorOwner::EmbedView(const platform::WindowRect& rect) {
  return m_window->EmbedControl(rect);
}

platform::View* EffectEditorOwner::View() const {
  return m_window->GetView();
}

int EffectEditorOwner::ParameterCount() const {
  // With no effect there are no parameters, so the toolkit builds no parameter controls for that
  // window.
  return m_plugin != nullptr ? kNumParams : 0;
}

void EffectEditorOwner::DescribeParameter(int id, char* name, int nameBytes, ParamUnit* unit,
                                          float* minimum, float* maximum,
                                          float* defaultValue) const {
  const CAAUParameter parameter(m_plugin, id, 0, 0);
  // snprintf writes at most nameBytes bytes and always ends the name with a NUL, so a long name is
  // cut short rather than overrunning the caller's buffer; nameBytes must be positive.
  std::snprintf(name, static_cast<size_t>(nameBytes), "%s", parameter.GetName());
  *unit = parameter.Unit();
  *minimum = parameter.Minimum();
  *maximum = parameter.Maximum();
  *defaultValue = parameter.Default();
}

float EffectEditorOwner::ParameterValue(int id) const {
  return m_plugin != nullptr ? CAAUParameter(m_plugin, id, 0, 0).GetValue() : 0.0f;
}

void EffectEditorOwner::SetParameterValue(int id, float value) {
  if (m_plugin != nullptr) CAAUParameter(m_plugin, id, 0, 0).SetValue(nullptr, nullptr, value);
}

void EffectEditorOwner::BeginEdit(int id) {
  if (m_plugin != nullptr) m_plugin->beginEdit(id);
}

void EffectEditorOwner::EndEdit(int id) {
  if (m_plugin != nullptr) m_plugin->endEdit(id);
}

void EffectEditorOwner::UpdateHostDisplay() {
  if (m_plugin != nullptr) m_plugin->updateDisplay();
}

float EffectEditorOwner::NormalisedFromReal(int id, float value) const {
  return ::NormalisedFromReal(id, value);
}

float EffectEditorOwner::RealFromNormalised(int id, float normalised) const {
  return ::RealFromNormalised(id, normalised);
}

void EffectEditorOwner::ParameterDisplay(int id, char* out) {
  // The buffer is emptied first, so without an effect the caller still gets a valid empty string.
  out[0] = '\0';
  if (m_plugin != nullptr) m_plugin->getParameterDisplay(id, out);
}

void EffectEditorOwner::ParameterUnitText(int id, char* out) {
  // Same as ParameterDisplay: an empty unit text when there is no effect.
  out[0] = '\0';
  if (m_plugin != nullptr) m_plugin->getParameterLabel(id, out);
}

const ValueStringList* EffectEditorOwner::ValueStrings(int id) {
  if (m_plugin == nullptr) return nullptr;
  return editor_properties::ValueStrings(m_plugin, static_cast<uint32_t>(id));
}

std::unique_ptr<OD::ParameterListener> EffectEditorOwner::NewParameterListener(
    OD::ParameterListener::Callback callback, void* userData, int count) {
  // The queue gets the effect pointer as it is, null included; its UpdateAll then does nothing.
  return std::make_unique<ListenerQueue>(m_plugin, callback, userData, count);
}

DataToGui* EffectEditorOwner::GetDataToGui() {
  if (m_plugin == nullptr) return nullptr;
  // The effect's block: the editor only reads it, but the toolkit's
  // elements keep it as the effect hands it out.
  return const_cast<DataToGui*>(editor_properties::DataToGuiOf(m_plugin));
}

const float* EffectEditorOwner::WaveformVertices() {
  return m_plugin != nullptr ? editor_properties::WaveformVerticesOf(m_plugin) : nullptr;
}

bool EffectEditorOwner::SetWaveformEnabled(bool enabled) {
  return m_plugin != nullptr && editor_properties::SetWaveformEnabled(m_plugin, enabled);
}

bool EffectEditorOwner::IsFxLoop() {
  return m_plugin != nullptr && editor_properties::IsFxLoop(m_plugin);
}

void EffectEditorOwner::SkinChanged(const char* name) {
  if (m_plugin != nullptr) editor_properties::NoteSkinChanged(m_plugin, name);
}

void EffectEditorOwner::MidiReceiveChanged(bool allChannels) {
  if (m_plugin != nullptr) editor_properties::NoteMidiReceiveChanged(m_plugin, allChannels);
}

OD::EditorPreferences EffectEditorOwner::ReadEditorPreferences() {
  OD::EditorPreferences preferences;
  // Eye candy and constant redraw default to on and the floating tooltip to off when the
  // preference was never stored.
  preferences.eyeCandy = GetPrefInt("Enable eye candy", 1) != 0;
  preferences.constantRedraw = GetPrefInt("Enable constant redraw", 1) != 0;
  preferences.floatingTooltip = GetPrefInt("Enable floating tooltip", 0) != 0;
  return preferences;
}

std::string EffectEditorOwner::ChosenSkin() {
  std::string name;
  GetPrefString(kPrefSkin, name);
  return name;
}

uint64_t EffectEditorOwner::NoticeSerial() const {
  return m_plugin != nullptr ? m_plugin->NoticeSerial() : 0;
}

OD::Notice EffectEditorOwner::LatestNotice() const {
  // No effect means a default notice, which the caller sees as no notice.
  if (m_plugin == nullptr) return {};
  OdrkAuBase::Notice notice = m_plugin->LatestNotice();
  // The effect's notice is a copy, so its text can be moved into the toolkit's notice.
  return {std::move(notice.text), notice.serial, notice.posted};
}

void EffectEditorOwner::SetOthersParameter(int index, int id, float value) {
  // Goes to the instance tracker, not to this owner's effect, so it works even when the effect
  // pointer is null.
  OdrkInstanceTracker::SetParameterOnAllByOSCIndex(index, id, value);
}

float EffectEditorOwner::GetOthersParameter(int index, int id) {
  return OdrkInstanceTracker::GetParameterFromAllByOSCIndex(index, id);
}

int EffectEditorOwner::SendOSC(lua_State* L) {
  // Only the cross-delay effect carries an OSC helper; for any other effect, a null one or a
  // missing helper, luaL_error raises a Lua error and does not return.
  auto* effect = dynamic_cast<OdrkCrossDelay*>(m_plugin);
  if (effect == nullptr || effect->Osc() == nullptr) return luaL_error(L, "sendOSC: no OSC here");
  return effect->Osc()->LuaSendOSC(L);
}
