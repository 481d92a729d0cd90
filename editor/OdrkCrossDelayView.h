// The plug-in's editor: the skin-built editor with textured controls, and the
// skin functions only this plug-in has: the delay slider (Delay Time shown
// between Delay Slider Min and Max), the waveform overview with its moving
// heads, indicators, the value display, level meters, the renderers the
// textured controls draw through, parameter buttons, text fields and the
// background picture. Its "Prefs" button opens the preferences window. It is
// the plug-in's view (PluginEditor): the one place that knows both the
// toolkit and the effect.
//
// Threads: as the skin-built editor's. setParameter may come on any thread
// and only queues the change.
#pragma once

#include <memory>
#include <vector>

#include "editor/PluginEditor.h"
#include "shell/OdrkListener.h"

class OdrkAuBase;

namespace OD {
class PreferencesDialog;
class TexturedCallbackSlider;
class WaveformDisplay;
}  // namespace OD

class OdrkCrossDelayView : public PluginEditor {
 public:
  // Metatables of the objects only this editor hands out.
  static constexpr const char* kMetatableKnobRenderer = "ODgui.KnobRenderer";
  static constexpr const char* kMetatableButtonRenderer = "ODgui.ButtonRenderer";
  static constexpr const char* kMetatableSliderRenderer = "ODgui.SliderRenderer";
  static constexpr const char* kMetatableLevelMeters = "ODgui.LevelMeters";
  static constexpr const char* kMetatableValueDisplay = "ODgui.ValueDisplay";
  static constexpr const char* kMetatableWaveformDisplay = "ODgui.WaveformDisplay";

  explicit OdrkCrossDelayView(AudioEffect* effect);
  ~OdrkCrossDelayView() override;

  void close() override;
  void idle() override;
  void setParameter(int id, float value) override;
  void ProgramChanged() override;

  void CreateUI(float x, float y) override;
  OD::UIElement* CreateKnob(lua_State* L, int id, const char* label, float x, float y,
                            float size) override;
  OD::UIElement* CreateSlider(lua_State* L, int top, int id, float x, float y, float width,
                              float height, OD::Slider::Orientation orientation) override;
  OD::UIElement* CreateButton(lua_State* L, int top, const char* label,
                              OD::Button::Callback callback, void* data, float x, float y,
                              float width, float height, int helpId) override;
  OD::UIElement* CreateLuaButton(lua_State* L, int top, const char* label,
                                 OD::Button::Callback callback, void* data, float x, float y,
                                 float width, float height, int helpId,
                                 OD::StatefulButton::Type type) override;
  OD::UIElement* CreateDropDown(lua_State* L, int id, float x, float y, float width,
                                float height) override;
  void AddUIElementTags() override;

  // The "Prefs" button's action: opens a preferences window.
  static void AboutButtonProc(OD::Button* button, void* view);

  // ---- For the skin functions and tests ----
  bool IsFxLoop() const { return m_isFxLoop; }
  OD::TexturedCallbackSlider* DelaySlider() const { return m_delaySlider; }
  OD::WaveformDisplay* Waveform() const { return m_waveform; }
  void SetDelaySlider(OD::TexturedCallbackSlider* slider) { m_delaySlider = slider; }
  void SetWaveform(OD::WaveformDisplay* display) { m_waveform = display; }
  // The delay slider moved to position (0..1): Delay Time follows.
  void DelaySliderMoved(float position);
  // Where the delay slider shows Delay Time between its limits (0..1).
  float DelaySliderPosition() const;
  // The preferences windows open now (each "Prefs" click opens one).
  const std::vector<std::unique_ptr<OD::PreferencesDialog>>& Dialogs() const { return m_dialogs; }

 private:
  static void Listener(void* view, void* object, int32_t id, float value);

  OD::TexturedCallbackSlider* m_delaySlider = nullptr;
  OD::WaveformDisplay* m_waveform = nullptr;
  OdrkListener m_listener;
  bool m_isFxLoop = false;
  ButtonTable m_buttons;
  std::vector<std::unique_ptr<OD::PreferencesDialog>> m_dialogs;
};
