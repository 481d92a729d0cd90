// The toolkit's owner interface over this plug-in: parameters, edits and
// properties through the effect (OdrkAuBase and its property interface),
// parameter changes through an OdrkListener, the window through the
// OdrkEditor that holds the view, and what skins call through the instance
// tracker and the effect's OSC helper. Every view of the plug-in (the
// skin-built editor, the preferences window) talks to the toolkit through
// one of these.
//
// Threads: as OD::EditorOwner states per operation. plugin may be null (a
// window with no parameters, as the preferences window may be): then there
// are no parameters, no data block and no properties, and edits go nowhere.
#pragma once

#include "gui/EditorOwner.h"

class OdrkAuBase;
class OdrkEditor;

class EffectEditorOwner final : public OD::EditorOwner {
 public:
  // Both must outlive the owner; window is not used before the view opens.
  EffectEditorOwner(OdrkAuBase* plugin, OdrkEditor* window);

  OdrkAuBase* Plugin() const { return m_plugin; }

  platform::View* EmbedView(const platform::WindowRect& rect) override;
  platform::View* View() const override;

  int ParameterCount() const override;
  void DescribeParameter(int id, char* name, int nameBytes, ParamUnit* unit, float* minimum,
                         float* maximum, float* defaultValue) const override;
  float ParameterValue(int id) const override;
  void SetParameterValue(int id, float value) override;
  void BeginEdit(int id) override;
  void EndEdit(int id) override;
  void UpdateHostDisplay() override;
  float NormalisedFromReal(int id, float value) const override;
  float RealFromNormalised(int id, float normalised) const override;
  void ParameterDisplay(int id, char* out) override;
  void ParameterUnitText(int id, char* out) override;
  const ValueStringList* ValueStrings(int id) override;
  std::unique_ptr<OD::ParameterListener> NewParameterListener(
      OD::ParameterListener::Callback callback, void* userData, int count) override;

  DataToGui* GetDataToGui() override;
  const float* WaveformVertices() override;
  bool SetWaveformEnabled(bool enabled) override;
  bool IsFxLoop() override;
  void SkinChanged(const char* name) override;
  void MidiReceiveChanged(bool allChannels) override;

  OD::EditorPreferences ReadEditorPreferences() override;
  std::string ChosenSkin() override;

  uint64_t NoticeSerial() const override;
  OD::Notice LatestNotice() const override;

  void SetOthersParameter(int index, int id, float value) override;
  float GetOthersParameter(int index, int id) override;
  int SendOSC(lua_State* L) override;

 private:
  OdrkAuBase* m_plugin;
  OdrkEditor* m_window;
};
