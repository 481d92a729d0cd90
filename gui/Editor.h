// The editor the plug-in hands to the host, built by a skin: a Lua 5.1 state
// of the editor's own runs the skin's "gui.lua" (from the chosen skin's
// folder, or the plug-in's resources without one), which describes the view
// through the functions registered here: groups, knobs, sliders, buttons,
// drop-down lists, textures, fonts, colours, the banner, parameters (this
// instance's and, by OSC index, the others'), and OSC.
//
// The skin's top-level code runs once, when the plug-in constructs its
// editor; getWindowSize, the font functions (getFont, getLabelFont,
// getTextFieldFont) and createUI run again at every open, which makes a
// manager, lets the skin build the element tree into it, embeds the view and
// starts drawing. close destroys the manager with everything the skin made;
// the Lua state and its globals stay.
//
// The functions that make elements, effects, textures or fonts, or link
// elements into the tree, work only while createUI runs (BuildingManager):
// the render thread walks all of that without a lock from the moment the
// view opens. Later calls (a Lua button's function) may change what exists:
// visibility, a group's position, states, colours, the banner.
//
// Every call into the skin has the CPU-time and memory budget of the MIDI
// scripts: a skin that loops or fails is stopped and reported with an "@@@"
// line, and the editor opens with whatever was built before.
//
// Which control classes the skin's knob, slider, button, luaButton and
// dropDown make is the concrete editor's choice (the factory operations);
// this class reads the common arguments.
//
// The editor knows its plug-in only as its EditorOwner; the plug-in's view
// class (which also is what the host sees) drives it: LoadSkin once after
// construction, then CreateUI, the owner's view opened, FinaliseUI at every
// open, Idle at every idle call, CloseView at close.
//
// Threads: the Lua state is used only on the thread that constructs the
// plug-in and on the host's user-interface thread (open, close, idle, and the
// mouse and Lua buttons they deliver). ParameterChanged may come on the audio
// thread: it only queues the change for the next idle.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/Controls.h"
#include "gui/EditorOwner.h"
#include "midi/LuaBudget.h"
#include "midi/LuaCommon.h"
#include "midi/ScriptDiscovery.h"

struct lua_State;
struct luaL_Reg;

namespace OD {

class Manager;
class Group;
class UIElement;

class Editor {
 public:
  // Registry names of the metatables of what the skin is handed.
  static constexpr const char* kMetatableTagGroup = "ODgui.Group";
  static constexpr const char* kMetatableTagUIElement = "ODgui.Element";
  static constexpr const char* kMetatableTagTexture = "ODgui.Texture";
  static constexpr const char* kMetatableTagFont = "ODgui.Font";

  // The compiled-in actions a skin's button may name: a callback and the id
  // of its help text. The callback's data is the editor, as an Editor*.
  struct ButtonAction {
    Button::Callback callback;
    int helpId;
  };
  using ButtonTable = std::map<std::string, ButtonAction, std::less<>>;

  // owner (not null) must outlive the editor; it is not called until
  // LoadSkin. No Lua state yet.
  explicit Editor(EditorOwner* owner);
  virtual ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Right after construction, once the owner hands the editor parameter
  // changes: reads the chosen skin and finds its folder, and with useScript
  // creates the Lua state, runs the skin and takes the view's size from its
  // getWindowSize; else the size given.
  void LoadSkin(bool useScript, int width, int height);

  // The view's size: the open manager's, else the skin's (or LoadSkin's).
  int ViewWidth() const;
  int ViewHeight() const;
  // Destroys the manager and everything the skin made; the Lua state stays.
  void CloseView() { DestroyManager(); }
  // Delivers the parameter changes queued since the last call, and has a
  // notice posted since then drawn.
  void Idle();
  // A click at (x, y) in the host window's coordinates, with the modifier
  // keys held (platform::ModifierMask); false when the view is not open.
  bool Click(int x, int y, unsigned modifiers);
  // Queues the change for the next idle (any thread, the audio thread too;
  // never blocks or allocates).
  void ParameterChanged(int id, float value);
  EditorOwner* Owner() const { return m_owner; }

  // ---- What a concrete editor provides ----
  // Creates the manager and lets the skin build the tree: typically LuaInit,
  // a manager, LuaGetFonts, its own script functions, LuaCreateUI.
  virtual void CreateUI(float x, float y) = 0;
  // Tells every element its parameter's current value.
  virtual void ProgramChanged();
  // top is the number of arguments the skin passed, so that further ones
  // can be read from the stack. Each returns the new element (not yet in the
  // tree) or null.
  virtual UIElement* CreateKnob(lua_State* L, int id, const char* label, float x, float y,
                                float size) = 0;
  virtual UIElement* CreateSlider(lua_State* L, int top, int id, float x, float y, float width,
                                  float height, Slider::Orientation orientation) = 0;
  virtual UIElement* CreateButton(lua_State* L, int top, const char* label,
                                  Button::Callback callback, void* data, float x, float y,
                                  float width, float height, int helpId) = 0;
  virtual UIElement* CreateLuaButton(lua_State* L, int top, const char* label,
                                     Button::Callback callback, void* data, float x, float y,
                                     float width, float height, int helpId,
                                     StatefulButton::Type type) = 0;
  virtual UIElement* CreateDropDown(lua_State* L, int id, float x, float y, float width,
                                    float height) = 0;
  // Appends the metatable names of further element kinds (AddElementTag).
  virtual void AddUIElementTags() {}

  // Starts the view: embeds the manager's control at (x, y), starts the
  // render thread and shows every parameter's value.
  void FinaliseUI(float x, float y);

  // ---- The Lua state ----
  // Creates the state, registers the skin API and runs "gui.lua"; returns
  // the existing state if there is one.
  lua_State* LuaInit();
  void LuaShutdown();
  // Calls the skin's getWindowSize; 0 x 0 and a non-zero status on failure.
  int LuaGetWindowSize(int& width, int& height);
  // Calls the skin's font functions and installs the fonts in the manager.
  void LuaGetFonts();
  // Sizes the view and runs the skin's createUI with buttons reachable.
  void LuaCreateUI(const ButtonTable* buttons);
  lua_State* LuaState() const { return m_lua; }

  // Calls the function under nargs arguments within the skin's budget;
  // reports a failure as "@@@ <what>: <error>". Returns the status.
  int CallSkin(int nargs, int nresults, const char* what);

  // A metatable in the registry under name; with methods, its own __index
  // holding them (methods ends with a null entry).
  static void NewMetatable(lua_State* L, const char* name, const luaL_Reg* methods);
  // Registers a further element kind's metatable name (from AddUIElementTags).
  void AddElementTag(const char* tag) { m_elementTags.emplace_back(tag); }
  // Hands an object to the skin as userdata with the named metatable; it
  // stays valid only while this editor stays open.
  void PushObject(lua_State* L, void* object, const char* tag);

  // ---- For the skin functions ----
  static Editor* getRefCon(lua_State* L);
  // The parameter at argument index, as every script of the plug-in's
  // takes it (midi/LuaCommon.h: a number, or a string Lua reads as one, is
  // the id; any other string a name), with the same errors.
  static int ParamArg(lua_State* L, int index);
  // "h" or "v" (the first letter counts) at argument index; raises "unknown
  // slider orientation: %s" for anything else.
  static Slider::Orientation OrientationArg(lua_State* L, int index);
  // The group or element at argument index, with the script errors for
  // anything else (and for one made by an editor since closed).
  static Group* getGroup(lua_State* L, int index);
  // The object of the userdata at index with the metatable tag, with Lua's
  // typed-argument error for anything else.
  static void* getObject(lua_State* L, int index, const char* tag);
  static UIElement* getElement(lua_State* L, int index);
  // The open manager while the skin's createUI runs, for the functions that
  // make elements, effects, textures or fonts or link elements into the tree
  // (the render thread reads all of that without a lock once the view is
  // open). Raises "<function>: the editor is not open" while closed and
  // "<function>() can only be called while createUI() builds the view" at any
  // other time (a Lua button's function, say).
  static Manager& BuildingManager(lua_State* L, const char* function);
  // Prints "@@@ " and the formatted message on standard output.
  static void LuaError(lua_State* L, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  // The key filter of the preferences dialog's numeric fields: digits, '-',
  // backspace and the arrow keys (28..31) pass; anything else beeps.
  static bool NumericFilter(platform::View* view, int key, char character, unsigned modifiers);

  Manager* GetManager() const { return m_manager.load(std::memory_order_acquire); }
  const Bundle* SkinBundle() const { return m_skinBundle.get(); }
  const std::string& SkinName() const { return m_skinName; }
  // Counts the closes: what the skin was handed carries the count of its open.
  uint32_t OpenCount() const { return m_generation; }

 protected:
  // Installs a new manager (owned) for the open editor.
  void SetManager(Manager* manager);
  void DestroyManager();

  EditorOwner* m_owner;
  std::atomic<Manager*> m_manager{nullptr};
  // The size LoadSkin found, for the view until a manager is open.
  int m_width = 1;
  int m_height = 1;
  // Calls of ParameterChanged inside the manager's listener right now: the
  // manager is deleted only when none is.
  std::atomic<int> m_notifying{0};
  std::string m_skinName;
  std::unique_ptr<Bundle> m_skinBundle;
  lua_State* m_lua = nullptr;
  LuaBudget m_budget;
  std::vector<std::string> m_elementTags;
  ParamLookup m_paramLookup;
  // How the skin's setOthersParameter and getOthersParameter reach the owner.
  OthersAccess m_others;
  // Counts closes: what the skin was handed under an earlier open is refused.
  uint32_t m_generation = 0;
  // True while the skin's createUI runs (user-interface thread).
  bool m_building = false;
};

}  // namespace OD
