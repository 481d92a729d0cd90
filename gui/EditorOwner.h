// What the toolkit knows of the plug-in whose editor it draws: one interface,
// implemented by the plug-in's own view (editor/). Through it the toolkit
// reads and edits parameters in their real units, hears of their changes,
// reads the engine's display data and the editor's preferences, and reaches
// the few calls its skins make into the plug-in. Nothing else of the plug-in
// is visible here, neither its format nor its effect class.
//
// Threads are stated per operation. "User-interface thread" is the host's
// thread that opens, idles and closes the editor; the toolkit's render
// thread calls none of these.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ParamTable.h"
#include "platform/View.h"

struct DataToGui;
struct lua_State;

namespace OD {

class EditorOwner;

// Where the toolkit hears of parameter changes. The owner makes one per
// manager; the manager registers its elements with it and drains it on the
// user-interface thread.
class ParameterListener {
 public:
  // Called once per change for every object registered for the parameter.
  using Callback = void (*)(void* userData, void* object, int32_t id, float value);

  virtual ~ParameterListener() = default;
  // User-interface thread: registers object for parameter id (ids outside
  // the count are refused). May allocate.
  virtual void Add(int32_t id, void* object) = 0;
  // Any thread, the audio thread too: queues the change when anything is
  // registered for id. Never blocks (a spin lock around one append) and
  // never allocates. Changes queued by this listener's own callbacks while
  // it delivers are dropped, so a control that sets its parameter again
  // does not echo.
  virtual void Notify(int32_t id, float value) = 0;
  // User-interface thread: delivers what is queued, in order, and for a
  // queue that filled the latest value of each parameter that did not fit.
  virtual void DoCallbacks() = 0;
  // User-interface thread: delivers every registered parameter's current
  // value.
  virtual void UpdateAll() = 0;
  // Any thread: changes waiting (for tests and diagnostics).
  virtual int PendingCount() = 0;
};

// A handle on one parameter, copied freely: its id, name, unit, range and
// default, and the owner it belongs to. Values are in real units. A handle
// made without an owner has an empty name and a zero range and must not be
// read or set. User-interface thread.
class ParameterHandle {
 public:
  static constexpr int kNameBytes = 52;

  ParameterHandle() = default;
  ParameterHandle(EditorOwner* owner, int32_t id);

  int32_t ParameterID() const { return m_id; }
  const char* GetName() const { return m_name; }
  ParamUnit Unit() const { return m_unit; }
  float Minimum() const { return m_minimum; }
  float Maximum() const { return m_maximum; }
  float Default() const { return m_default; }
  EditorOwner* Owner() const { return m_owner; }

  // The current value.
  float GetValue() const;
  // Stores value, tells the editor and sends it to the host as the user's
  // edit (see EditorOwner::SetParameterValue).
  void SetValue(float value) const;
  // The host's normalised 0..1 and back, by the parameter's own law.
  float ToNormalised(float value) const;
  float FromNormalised(float normalised) const;

 private:
  int32_t m_id = 0;
  char m_name[kNameBytes] = {};
  ParamUnit m_unit = ParamUnit::Generic;
  float m_minimum = 0.0f;
  float m_maximum = 0.0f;
  float m_default = 0.0f;
  EditorOwner* m_owner = nullptr;
};

// The editor's preference switches, read when a manager is made.
struct EditorPreferences {
  bool eyeCandy = true;
  bool constantRedraw = true;
  bool floatingTooltip = false;
};

// A one-line notice of the plug-in's for the banner; serial counts the
// notices it posted (0: none yet), posted is when this one came.
struct Notice {
  std::string text;
  uint64_t serial = 0;
  std::chrono::steady_clock::time_point posted;
};

class EditorOwner {
 public:
  virtual ~EditorOwner() = default;

  // ---- The window (user-interface thread) ----
  // Puts the owner's view at rect in the host window and returns it; null
  // when the editor is not open.
  virtual platform::View* EmbedView(const platform::WindowRect& rect) = 0;
  // The open view, or null.
  virtual platform::View* View() const = 0;

  // ---- Parameters ----
  // How many there are (any thread).
  virtual int ParameterCount() const = 0;
  // What the handle copies: name, unit, range, default (any thread).
  virtual void DescribeParameter(int id, char* name, int nameBytes, ParamUnit* unit,
                                 float* minimum, float* maximum, float* defaultValue) const = 0;
  // The live value in real units (any thread; an atomic read).
  virtual float ParameterValue(int id) const = 0;
  // User-interface thread: stores value (held to the range), tells the
  // editor's listeners and sends it to the host as automation.
  virtual void SetParameterValue(int id, float value) = 0;
  // User-interface thread: the host is told that the user takes hold of a
  // parameter and lets it go (what it records as one gesture), and, after a
  // click ends, to refresh its display of the parameters.
  virtual void BeginEdit(int id) = 0;
  virtual void EndEdit(int id) = 0;
  virtual void UpdateHostDisplay() = 0;
  // Any thread: the normalisation laws of the parameter (neither clamps).
  virtual float NormalisedFromReal(int id, float value) const = 0;
  virtual float RealFromNormalised(int id, float normalised) const = 0;
  // User-interface or render thread: the value's text as the host shows it
  // (out holds 24 bytes), and the unit's (out holds 8 bytes).
  virtual void ParameterDisplay(int id, char* out) = 0;
  virtual void ParameterUnitText(int id, char* out) = 0;
  // The texts of an indexed parameter's values; null when it has none
  // (static: any thread).
  virtual const ValueStringList* ValueStrings(int id) = 0;
  // User-interface thread: a new listener for the parameter changes the
  // plug-in reports (host automation, scripts, OSC, program changes), with
  // room for count parameters. May allocate.
  virtual std::unique_ptr<ParameterListener> NewParameterListener(ParameterListener::Callback callback,
                                                                  void* userData, int count) = 0;

  // ---- Display data and properties (user-interface thread) ----
  // The engine's meters, positions and flags; null when not offered. Lives
  // as long as the owner; the render thread reads its atomics.
  virtual DataToGui* GetDataToGui() = 0;
  // The waveform overview (laid out as the waveform display reads it); null
  // when not offered.
  virtual const float* WaveformVertices() = 0;
  // Switches the engine's waveform overview on or off; false when refused.
  virtual bool SetWaveformEnabled(bool enabled) = 0;
  // True for the FX-loop build of the plug-in.
  virtual bool IsFxLoop() = 0;
  // The user chose another skin (already saved in the preferences).
  virtual void SkinChanged(const char* name) = 0;
  // The user chose how MIDI is received (already saved).
  virtual void MidiReceiveChanged(bool allChannels) = 0;

  // ---- Preferences (any thread; reads the preference store) ----
  virtual EditorPreferences ReadEditorPreferences() = 0;
  // The chosen skin's name; empty for the built-in one.
  virtual std::string ChosenSkin() = 0;

  // ---- Notices (never on the audio thread) ----
  // The serial of the plug-in's newest notice: an atomic read, any thread.
  virtual uint64_t NoticeSerial() const = 0;
  // A copy of the newest notice (render or user-interface thread). May wait
  // for a lock that is held only while a notice is swapped or copied;
  // allocates.
  virtual Notice LatestNotice() const = 0;

  // ---- What skins call (user-interface thread) ----
  // Other instances, addressed by their OSC index (their "OSC Port
  // Offset"); getting answers 0 when none has it.
  virtual void SetOthersParameter(int index, int id, float value) = 0;
  virtual float GetOthersParameter(int index, int id) = 0;
  // sendOSC(destination, address [, types], arguments...) with its
  // arguments on L's stack; returns what the Lua function returns. Raises
  // a script error when the plug-in has no OSC.
  virtual int SendOSC(lua_State* L) = 0;
};

}  // namespace OD
