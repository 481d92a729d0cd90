/*
 * Binds a Lua skin script to the plug-in's editor. LuaInit registers the global functions and the
 * group, element, texture and font metatables, stores the editor and the parameter lookup in the
 * registry, and runs the script within the budget. At each open, getWindowSize, the font functions
 * and createUI build the element tree into a manager. Every object handed to Lua is a Handle
 * stamped with the open's generation, and Live refuses one from an earlier open. ParameterChanged
 * and DestroyManager share the atomic manager pointer and the m_notifying counter, so a manager is
 * never deleted while a change is being queued into it.
 */
#include "gui/Editor.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "gui/Controls.h"
#include "gui/FileLoader.h"
#include "gui/Font.h"
#include "gui/Manager.h"
#include "gui/Texture.h"
#include "gui/UIElement.h"
#include "engine/ParamTable.h"

// The skin functions below are called by Lua, which is C: an error raised
// with luaL_error (or any luaL_check*) jumps out of the function without
// running destructors. So no object with a destructor may be alive in them
// when an argument is checked or an error raised.

namespace OD {
namespace {

// Registry keys: the addresses are unique light userdata.
const char kViewRefcon[] = "ODgui::kViewRefcon";
const char kParamLookup[] = "ODgui::kParamLookup";
const char kButtonLookup[] = "ODgui::kButtonLookup";

constexpr float kGroupMargin = 10.0f;
constexpr const char* kScriptName = "gui.lua";
// Font choices one font function may list.
constexpr int kMaxFontChoices = 16;

// What the skin holds for each object it was handed: the object (owned by
// the manager) and the open it belongs to.
struct Handle {
  // Owned by the manager, not by the userdata: Lua's collection of the handle frees nothing.
  void* object;
  // The editor's m_generation at PushObject time; Live compares it with OpenCount(), which
  // DestroyManager bumps at every close.
  uint32_t generation;
};

// Dereferences the pointer LuaInit stored under kParamLookup, so it is valid only once LuaInit has
// run.
const ParamLookup& Lookup(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(kParamLookup));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const auto* lookup = static_cast<const ParamLookup*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return *lookup;
}

// The editor's open manager; raises an error while the editor is closed
// (the skin's top-level code runs before any open).
Manager& OpenManager(lua_State* L, const char* function) {
  // getRefCon reads the editor pointer LuaInit registered under kViewRefcon.
  Manager* manager = Editor::getRefCon(L)->GetManager();
  if (manager == nullptr) {
    luaL_error(L, "%s: the editor is not open", function);
    // Tells the compiler control cannot fall through here, so the function needs no return on this
    // path.
    __builtin_unreachable();  // luaL_error does not return
  }
  return *manager;
}

// The editor's manager while the skin's createUI builds it; raises an error
// at any other time. The render thread walks the element tree, the effects,
// textures and fonts without a lock from the moment the view opens, so they
// are made and linked only before it starts.
Manager& BuildingManager(lua_State* L, const char* function) {
  // Forwards to the static member so the file-local calls and the concrete editor's script
  // functions share one check.
  return Editor::BuildingManager(L, function);
}

// The stack index of the n-th of the last count arguments (n from 0);
// raises an error when fewer than count were given.
int FromEnd(lua_State* L, int count, int n, const char* function) {
  // Counting from the end lets a function be called with or without a leading self value: with
  // count 4 and 5 arguments given, the first index is 5 - 4 + 1 + 0 = 2, and with exactly 4 it is
  // 1.
  const int top = lua_gettop(L);
  if (top < count) luaL_error(L, "%s expects %d arguments, got %d", function, count, top);
  return top - count + 1 + n;
}

// luaL_checknumber raises a typed-argument error for a non-number, so no argument may be read
// while an object with a destructor is alive.
float Number(lua_State* L, int index) {
  return static_cast<float>(luaL_checknumber(L, index));
}

// ---- Fonts ----

struct FontChoice {
  // A name longer than 255 characters is cut short by snprintf in ReadFontChoices.
  char name[256];
  int size;
};

// Reads the font choices from the table at index (entries 1, 2, ... while
// they are tables: field name as a string, size as an integer). Raw reads
// only: no metamethod of the skin's runs here.
int ReadFontChoices(lua_State* L, int index, FontChoice* choices, int max) {
  // A non-table gives zero choices rather than an error, so a font function that returns nothing
  // yields an empty list.
  if (!lua_istable(L, index)) return 0;
  int count = 0;
  // Stops at the first non-table entry or after max entries, whichever comes first; further
  // entries are ignored.
  for (int i = 1; count < max; ++i) {
    lua_rawgeti(L, index, i);
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    lua_pushliteral(L, "name");
    lua_rawget(L, -2);
    // A missing or non-string name becomes the empty string.
    const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    std::snprintf(choices[count].name, sizeof choices[count].name, "%s", name);
    lua_pop(L, 1);
    lua_pushliteral(L, "size");
    lua_rawget(L, -2);
    // A missing or non-numeric size becomes 0 through lua_tointeger.
    choices[count].size = static_cast<int>(lua_tointeger(L, -1));
    // Pops the size and the entry table together, leaving the list table on top for the next
    // rawgeti.
    lua_pop(L, 2);
    ++count;
  }
  return count;
}

Font* MakeFont(const FontChoice* choices, int count) {
  // Built here, outside any Lua call, because the vector has a destructor and no Lua error can
  // fire in this function.
  std::vector<Font::FontSpec> specs;
  for (int i = 0; i < count; ++i) specs.push_back({choices[i].name, choices[i].size});
  return Font::Create(specs).release();
}

// Calls the function on top of the stack (popped) and makes a font from the
// list it returns; null when it fails or returns no table.
Font* FontFromFunction(Editor& editor, lua_State* L, const char* what) {
  // CallSkin pops the function and, on failure, its error value, so nothing of it is left on the
  // stack.
  if (editor.CallSkin(0, 1, what) != 0) return nullptr;
  FontChoice choices[kMaxFontChoices];
  const int count = ReadFontChoices(L, -1, choices, kMaxFontChoices);
  // Pops the returned value once the choices are copied out; the names are already in the local
  // arrays.
  lua_pop(L, 1);
  return MakeFont(choices, count);
}

// ---- Global functions ----

int LuaSetGroupColour(lua_State* L, SharedColour& colour, const char* function) {
  const int first = FromEnd(L, 4, 0, function);
  // The four numbers are the last four arguments, so a call with an extra leading value still
  // reads the colour.
  colour.Store({Number(L, first), Number(L, first + 1), Number(L, first + 2), Number(L, first + 3)});
  return 0;
}

int LuaSetGroupActiveColour(lua_State* L) {
  // The group colours are class-wide SharedColour values, so these setters need no open manager
  // and may run at any time.
  return LuaSetGroupColour(L, NamedGroup::ms_activeTargetColour, "setGroupActiveColour");
}

int LuaSetGroupInactiveColour(lua_State* L) {
  return LuaSetGroupColour(L, NamedGroup::ms_inactiveTargetColour, "setGroupInactiveColour");
}

int LuaSetTextFieldColours(lua_State* L) {
  // Two RGB triples from the last six arguments: face then text colour, each stored with alpha 1.
  const int first = FromEnd(L, 6, 0, "setTextFieldColours");
  LabelledTextField::ms_faceColour.Store(
      {Number(L, first), Number(L, first + 1), Number(L, first + 2), 1.0f});
  LabelledTextField::ms_textColour.Store(
      {Number(L, first + 3), Number(L, first + 4), Number(L, first + 5), 1.0f});
  return 0;
}

int LuaGroup(lua_State* L) {
  // The title is checked before BuildingManager, so a bad argument fails the same way whether or
  // not createUI is running.
  const char* title = luaL_checkstring(L, FromEnd(L, 1, 0, "group"));
  Manager& manager = BuildingManager(L, "group");
  // kGroupMargin goes to the NamedGroup constructor; the new group is linked into the root at
  // once, so a group never needs add().
  auto* group = new NamedGroup(&manager, title, kGroupMargin);
  manager.Root()->AddChild(group);
  Editor::getRefCon(L)->PushObject(L, group, Editor::kMetatableTagGroup);
  return 1;
}

int LuaKnob(lua_State* L) {
  const int first = FromEnd(L, 5, 0, "knob");
  const int id = Editor::ParamArg(L, first);
  const char* label = luaL_checkstring(L, first + 1);
  const float x = Number(L, first + 2), y = Number(L, first + 3), size = Number(L, first + 4);
  // Called only for its check; the arguments are all read first, so no Lua error can fire after
  // the factory has made an element.
  BuildingManager(L, "knob");
  Editor* editor = Editor::getRefCon(L);
  editor->PushObject(L, editor->CreateKnob(L, id, label, x, y, size),
                     Editor::kMetatableTagUIElement);
  return 1;
}

int LuaSlider(lua_State* L) {
  // Taken before anything is pushed, so the factory sees exactly how many arguments the skin
  // passed and can read optional ones past the sixth.
  const int top = lua_gettop(L);
  const int id = Editor::ParamArg(L, 1);
  const float x = Number(L, 2), y = Number(L, 3), width = Number(L, 4), height = Number(L, 5);
  const Slider::Orientation which = Editor::OrientationArg(L, 6);
  BuildingManager(L, "slider");
  Editor* editor = Editor::getRefCon(L);
  editor->PushObject(L, editor->CreateSlider(L, top, id, x, y, width, height, which),
                     Editor::kMetatableTagUIElement);
  return 1;
}

int LuaButton(lua_State* L) {
  const int top = lua_gettop(L);
  const char* name = luaL_checkstring(L, 1);
  const char* label = luaL_checkstring(L, 2);
  const float x = Number(L, 3), y = Number(L, 4), width = Number(L, 5), height = Number(L, 6);
  // The button table is registered only while LuaCreateUI runs, so outside createUI this lookup
  // fails with "no button lookup table" before BuildingManager is reached.
  lua_pushlightuserdata(L, const_cast<char*>(kButtonLookup));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const auto* table = static_cast<const Editor::ButtonTable*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (table == nullptr) return luaL_error(L, "no button lookup table");
  // The map's std::less<> allows lookup by string_view, which builds no std::string, an object
  // with a destructor that a Lua error would skip.
  const auto action = table->find(std::string_view(name));
  if (action == table->end()) return luaL_error(L, "button not found: %s", name);
  BuildingManager(L, "button");
  Editor* editor = Editor::getRefCon(L);
  editor->PushObject(L,
                     editor->CreateButton(L, top, label, action->second.callback, editor, x, y,
                                          width, height, action->second.helpId),
                     Editor::kMetatableTagUIElement);
  return 1;
}

// Runs a Lua button's function (stored under the reference) at the press.
void LuaButtonProc(Button* button, void* reference) {
  Editor* editor = button->GetManager()->GetEditor();
  // LuaState is read from the manager's editor; the press runs on the user-interface thread, where
  // the state is used.
  lua_State* L = editor->LuaState();
  if (editor == nullptr || L == nullptr) return;
  // The reference is the registry index luaL_ref returned in LuaLuaButton, carried through the
  // void* and pushed back as the function.
  lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int>(reinterpret_cast<intptr_t>(reference)));
  // Called with no arguments and no results, within the same budget as every skin call; a failure
  // is printed and popped.
  editor->CallSkin(0, 0, "a Lua button's function");
}

int LuaLuaButton(lua_State* L) {
  const int top = lua_gettop(L);
  // Only a real function is accepted; a callable table fails here.
  if (!lua_isfunction(L, 1)) return luaL_error(L, "first argument to luaButton() is not a function");
  const char* label = luaL_checkstring(L, 2);
  const char* help = luaL_checkstring(L, 3);
  const char* type = luaL_checkstring(L, 4);
  const float x = Number(L, 5), y = Number(L, 6), width = Number(L, 7), height = Number(L, 8);
  Manager& manager = BuildingManager(L, "luaButton");
  // The function is copied and referenced only after every argument check and the building check,
  // so an argument error cannot leave a reference behind in the registry.
  lua_pushvalue(L, 1);
  const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
  const int helpId = manager.AddHelpString(help);
  // Only the first letter counts: any type starting with 't' is a toggle, anything else, the empty
  // string included, is momentary.
  const StatefulButton::Type which = type[0] == 't' ? StatefulButton::kToggle
                                                    : StatefulButton::kMomentary;
  Editor* editor = Editor::getRefCon(L);
  editor->PushObject(L,
                     editor->CreateLuaButton(L, top, label, LuaButtonProc,
                                             reinterpret_cast<void*>(intptr_t{reference}), x, y,
                                             width, height, helpId, which),
                     Editor::kMetatableTagUIElement);
  return 1;
}

int LuaTexture(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  Manager& manager = BuildingManager(L, "texture");
  Editor* editor = Editor::getRefCon(L);
  // The skin's folder is passed so the image is looked up there; with no chosen skin SkinBundle is
  // null.
  editor->PushObject(L, new Texture(&manager, name, editor->SkinBundle()),
                     Editor::kMetatableTagTexture);
  return 1;
}

int LuaFont(lua_State* L) {
  if (!lua_isfunction(L, 1)) return luaL_error(L, "first argument to font() is not a function");
  Manager& manager = BuildingManager(L, "font");
  Editor* editor = Editor::getRefCon(L);
  // A copy is pushed because FontFromFunction's CallSkin pops the function it calls.
  lua_pushvalue(L, 1);
  Font* font = FontFromFunction(*editor, L, "a font function");
  if (font != nullptr) manager.AddSkinFont(font);
  // Unlike other kinds, a null font still becomes a Font userdata, not nil (PushObject lets the
  // font tag through).
  editor->PushObject(L, font, Editor::kMetatableTagFont);
  return 1;
}

int LuaDropDown(lua_State* L) {
  const int id = Editor::ParamArg(L, 1);
  const float x = Number(L, 2), y = Number(L, 3), width = Number(L, 4), height = Number(L, 5);
  BuildingManager(L, "dropDown");
  Editor* editor = Editor::getRefCon(L);
  editor->PushObject(L, editor->CreateDropDown(L, id, x, y, width, height),
                     Editor::kMetatableTagUIElement);
  return 1;
}

int LuaAdd(lua_State* L) {
  // Checked before the building check, so a stale or wrong value reports the element error first.
  UIElement* element = Editor::getElement(L, 1);
  BuildingManager(L, "add").Root()->AddChild(element);
  return 0;
}

int LuaSetBackgroundColour(lua_State* L) {
  const int first = FromEnd(L, 3, 0, "setBackgroundColour");
  const Vec3 colour{Number(L, first), Number(L, first + 1), Number(L, first + 2)};
  // OpenManager rather than BuildingManager, so the background may change from a Lua button's
  // function after the view is open.
  OpenManager(L, "setBackgroundColour").SetBackgroundColour(colour);
  return 0;
}

Vec4 ColourArgs(lua_State* L) {
  // Reads the first four arguments, unlike the FromEnd setters, so these colour calls take no
  // leading self value.
  return {Number(L, 1), Number(L, 2), Number(L, 3), Number(L, 4)};
}

int LuaSetBannerColour(lua_State* L) {
  const Vec4 colour = ColourArgs(L);
  OpenManager(L, "setBannerColour").SetBannerColour(colour);
  return 0;
}

int LuaSetBannerTextColour(lua_State* L) {
  // A class-wide colour, set with no manager check, so it also works before the editor opens.
  Manager::m_bannerTextColour.Store(ColourArgs(L));
  return 0;
}

int LuaSetBannerPosition(lua_State* L) {
  const float y = Number(L, 1);
  // A missing or non-boolean second argument shows the version.
  const bool showVersion = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : true;
  OpenManager(L, "setBannerPosition").SetBannerPosition(y, showVersion);
  return 0;
}

int LuaRedrawLabels(lua_State* L) {
  OpenManager(L, "redrawLabels").RequestRedrawLabels();
  return 0;
}

int LuaSetParameter(lua_State* L) {
  const int id = Editor::ParamArg(L, 1);
  // The value argument is read after the id resolves, so an unknown parameter name fails before
  // the value is checked.
  const float value = ValueArgument(L, 2);
  EditorOwner* owner = Editor::getRefCon(L)->Owner();
  // Begin edit, the value (the plug-in tells the host and the editor), end
  // edit: the host records it as a user's change.
  if (Manager* manager = Editor::getRefCon(L)->GetManager()) {
    // With a manager open, the change goes through its parameter, marked as the one being edited
    // for the duration of the set.
    manager->SetEditingParam(id);
    manager->Parameters()[id].SetValue(value);
    manager->UnsetEditingParam(id);
  } else {
    owner->BeginEdit(id);
    owner->SetParameterValue(id, value);
    owner->EndEdit(id);
  }
  return 0;
}

int LuaGetParameter(lua_State* L) {
  const int id = Editor::ParamArg(L, 1);
  // Reads the owner's current value, so it works whether or not the editor is open.
  lua_pushnumber(L, Editor::getRefCon(L)->Owner()->ParameterValue(id));
  return 1;
}

int LuaGetParameterID(lua_State* L) {
  // Returns the resolved numeric id, so a parameter name given by the skin comes back as its
  // number.
  lua_pushinteger(L, Editor::ParamArg(L, 1));
  return 1;
}

int LuaSendOSC(lua_State* L) {
  // The owner reads the arguments from the stack itself and returns its own result count.
  return Editor::getRefCon(L)->Owner()->SendOSC(L);
}

// setOthersParameter and getOthersParameter reach the other instances
// through the owner.
void SetOthers(void* owner, int index, int id, float value) {
  // The void* is the owner that LuaInit stored in m_others.
  static_cast<EditorOwner*>(owner)->SetOthersParameter(index, id, value);
}

float GetOthers(void* owner, int index, int id) {
  return static_cast<EditorOwner*>(owner)->GetOthersParameter(index, id);
}

// ---- Group methods ----

int GroupAdd(lua_State* L) {
  Group* group = Editor::getGroup(L, 1);
  UIElement* element = Editor::getElement(L, 2);
  BuildingManager(L, "add");
  group->AddChild(element);
  return 0;
}

int GroupSetPosition(lua_State* L) {
  const int first = FromEnd(L, 3, 0, "setPosition");
  Group* group = Editor::getGroup(L, first);
  group->SetOffset({Number(L, first + 1), Number(L, first + 2), 0.0f});
  return 0;
}

int GroupWidth(lua_State* L) {
  // The group is taken from the last argument, so both group:width() and a call with an extra
  // leading value work.
  lua_pushnumber(L, Editor::getGroup(L, FromEnd(L, 1, 0, "width"))->GetWidth());
  return 1;
}

int GroupHeight(lua_State* L) {
  lua_pushnumber(L, Editor::getGroup(L, FromEnd(L, 1, 0, "height"))->GetHeight());
  return 1;
}

int GroupBounds(lua_State* L) {
  // Starts from a default Bounds that ExtendBounds grows; the four results are min x, min y, max
  // x, max y.
  Bounds box;
  Editor::getGroup(L, 1)->ExtendBounds(box);
  lua_pushnumber(L, box.min.x);
  lua_pushnumber(L, box.min.y);
  lua_pushnumber(L, box.max.x);
  lua_pushnumber(L, box.max.y);
  return 4;
}

int GroupSetVisible(lua_State* L) {
  // Any Lua value is accepted: only nil and false hide the group.
  Editor::getGroup(L, 1)->SetVisible(lua_toboolean(L, 2) != 0);
  return 0;
}

int GroupIsVisible(lua_State* L) {
  lua_pushboolean(L, Editor::getGroup(L, 1)->IsVisible());
  return 1;
}

// ---- Element methods ----

int ElementSetVisible(lua_State* L) {
  Editor::getElement(L, 1)->SetVisible(lua_toboolean(L, 2) != 0);
  return 0;
}

int ElementIsVisible(lua_State* L) {
  lua_pushboolean(L, Editor::getElement(L, 1)->IsVisible());
  return 1;
}

int ElementSetState(lua_State* L) {
  // Elements that are not stateful buttons ignore the call without an error.
  if (auto* button = dynamic_cast<StatefulButton*>(Editor::getElement(L, 1))) {
    button->setState(lua_toboolean(L, 2) != 0);
  }
  return 0;
}

int ElementGetState(lua_State* L) {
  auto* button = dynamic_cast<StatefulButton*>(Editor::getElement(L, 1));
  // A non-stateful element reports false rather than raising.
  lua_pushboolean(L, button != nullptr && button->getState());
  return 1;
}

// No terminating entry: LuaInit walks this array with a range-for, while the method arrays below
// end with nulls because luaL_register needs them.
const luaL_Reg kGlobals[] = {
    {"setGroupActiveColour", LuaSetGroupActiveColour},
    {"setGroupInactiveColour", LuaSetGroupInactiveColour},
    {"setTextFieldColours", LuaSetTextFieldColours},
    {"group", LuaGroup},
    {"knob", LuaKnob},
    {"button", LuaButton},
    {"slider", LuaSlider},
    {"luaButton", LuaLuaButton},
    {"texture", LuaTexture},
    {"font", LuaFont},
    {"dropDown", LuaDropDown},
    {"add", LuaAdd},
    {"setBackgroundColour", LuaSetBackgroundColour},
    {"setBannerColour", LuaSetBannerColour},
    {"setBannerTextColour", LuaSetBannerTextColour},
    {"setBannerPosition", LuaSetBannerPosition},
    {"redrawLabels", LuaRedrawLabels},
    {"setParameter", LuaSetParameter},
    {"getParameter", LuaGetParameter},
    {"getParameterID", LuaGetParameterID},
    {"sendOSC", LuaSendOSC},
};

const luaL_Reg kGroupMethods[] = {
    {"add", GroupAdd},           {"setPosition", GroupSetPosition},
    {"width", GroupWidth},       {"height", GroupHeight},
    {"bounds", GroupBounds},     {"setVisible", GroupSetVisible},
    {"isVisible", GroupIsVisible}, {nullptr, nullptr},
};

const luaL_Reg kElementMethods[] = {
    {"setVisible", ElementSetVisible},
    {"isVisible", ElementIsVisible},
    {"setState", ElementSetState},
    {"getState", ElementGetState},
    {nullptr, nullptr},
};

// Keys are the addresses of the kView/kParam/kButton strings, so they cannot clash with a key a
// skin makes from a Lua value.
void SetRegistry(lua_State* L, const char* key, void* value) {
  lua_pushlightuserdata(L, const_cast<char*>(key));
  if (value != nullptr) {
    lua_pushlightuserdata(L, value);
  } else {
    // Setting nil removes the key, so a later lookup reads null, as LuaButton's check expects.
    lua_pushnil(L);
  }
  lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

Editor::Editor(EditorOwner* owner) : m_owner(owner) {}

// The manager goes first, while the Lua state still exists; DestroyManager waits for any
// ParameterChanged in progress.
Editor::~Editor() {
  DestroyManager();
  LuaShutdown();
}

void Editor::LoadSkin(bool useScript, int width, int height) {
  m_skinName = m_owner->ChosenSkin();
  // Cleared first, so an empty skin name leaves no folder from an earlier choice and the script is
  // read from the plug-in's resources.
  m_skinBundle.reset();
  if (!m_skinName.empty()) m_skinBundle = LocateSkinBundle(m_skinName);
  if (useScript) {
    LuaInit();
    // With a script the given size is replaced by getWindowSize's, which is 0 x 0 when the script
    // lacks that function or it fails.
    LuaGetWindowSize(width, height);
  }
  m_width = width;
  m_height = height;
}

int Editor::ViewWidth() const {
  const Manager* manager = GetManager();
  // Defaults to 1 x 1 when LoadSkin was never called and no manager is open.
  return manager != nullptr ? manager->Width() : m_width;
}

int Editor::ViewHeight() const {
  const Manager* manager = GetManager();
  return manager != nullptr ? manager->Height() : m_height;
}

void Editor::FinaliseUI(float x, float y) {
  Manager* manager = GetManager();
  if (manager == nullptr) return;
  // The control is embedded before the render task starts, and ProgramChanged runs last so every
  // element shows its parameter's value.
  manager->CreateControl(x, y);
  manager->CreateRenderTask();
  ProgramChanged();
}

void Editor::Idle() {
  if (Manager* manager = GetManager()) {
    // Delivers the changes ParameterChanged queued from other threads, here on the user-interface
    // thread.
    manager->Listener().DoCallbacks();
    manager->CheckNotice();
    manager->WakeIfChanged();
  }
}

bool Editor::Click(int x, int y, unsigned modifiers) {
  Manager* manager = GetManager();
  if (manager == nullptr || manager->Control() == nullptr) return false;
  float bottom = 0.0f, left = 0.0f;
  Rect viewRect;
  manager->GetTopLeft(bottom, left, viewRect);
  // The skin's bottom edge: it is drawn from the view's top at its own size.
  const Point point{static_cast<float>(x),
                    static_cast<float>(viewRect.top + manager->Height() - y)};
  manager->HandleMouse(point, modifiers, bottom, left);
  return true;
}

void Editor::ParameterChanged(int id, float value) {
  // Counted before the manager is loaded: DestroyManager clears the pointer and then waits for
  // zero, so a manager seen here cannot be deleted until the decrement.
  m_notifying.fetch_add(1);
  if (Manager* manager = m_manager.load()) {
    manager->Listener().Notify(id, value);
    manager->NoteParameterChange(id);
  }
  m_notifying.fetch_sub(1);
}

void Editor::ProgramChanged() {
  if (Manager* manager = GetManager()) manager->Listener().UpdateAll();
}

void Editor::SetManager(Manager* manager) {
  // Destroying the old manager bumps the generation, so handles from the previous open are refused
  // under the new one.
  DestroyManager();
  // The manager learns its editor before it is published, so any thread that loads it finds the
  // back pointer set.
  if (manager != nullptr) manager->SetEditor(this);
  m_manager.store(manager);
}

void Editor::DestroyManager() {
  // Cleared before the wait, so a ParameterChanged starting now sees null and leaves the manager
  // alone.
  Manager* manager = m_manager.exchange(nullptr);
  if (manager == nullptr) return;
  // A change being queued on another thread finishes first.
  while (m_notifying.load() != 0) std::this_thread::yield();
  delete manager;
  // Handles made under this open now fail Live's comparison with OpenCount().
  ++m_generation;
}

// ---- The Lua state ----

lua_State* Editor::LuaInit() {
  // A second call reuses the state, so the skin's top-level code runs only once.
  if (m_lua != nullptr) return m_lua;
  lua_State* L = m_budget.NewState();
  if (L == nullptr) {
    // L is null here; LuaError ignores its state argument and only prints.
    LuaError(nullptr, "cannot create the skin's Lua state: no memory\n");
    return nullptr;
  }
  luaL_openlibs(L);
  // Stored before the registrations so that LuaShutdown closes it even if loading the script
  // fails.
  m_lua = L;
  for (const luaL_Reg& function : kGlobals) lua_register(L, function.name, function.func);
  NewMetatable(L, kMetatableTagGroup, kGroupMethods);
  NewMetatable(L, kMetatableTagUIElement, kElementMethods);
  NewMetatable(L, kMetatableTagTexture, nullptr);
  NewMetatable(L, kMetatableTagFont, nullptr);
  // Reset to the base element tag before the concrete editor appends its kinds, so a repeated init
  // cannot duplicate tags.
  m_elementTags.assign(1, kMetatableTagUIElement);
  AddUIElementTags();
  // getRefCon reads this entry; every skin function depends on it.
  SetRegistry(L, kViewRefcon, this);
  FillParamLookup(m_paramLookup);
  SetRegistry(L, kParamLookup, &m_paramLookup);
  SetBuildGlobals(L);
  // Filled before registration because RegisterOthersParameter is handed its address.
  m_others = {m_owner, &SetOthers, &GetOthers};
  RegisterOthersParameter(L, &m_paramLookup, &m_others);

  const FileLoader script(kScriptName, m_skinBundle.get());
  if (script.GetData() == nullptr) {
    LuaError(L, "failed to run buffer: cannot read %s in %s\n", kScriptName,
             m_skinBundle ? m_skinBundle->path.c_str() : "the plug-in's resources");
    // Returns the state with the API registered but no script run, so later getWindowSize and
    // createUI lookups find no functions.
    return L;
  }
  int status = luaL_loadbuffer(L, script.GetData(), static_cast<size_t>(script.GetSize()),
                               "@gui.lua");
  // The chunk runs only if it compiled; the budget caps its CPU time.
  if (status == 0) status = m_budget.Call(L, 0, 0, LuaBudget::kOtherSeconds);
  if (status == LuaBudget::kStatusOverran) {
    LuaError(L, "failed to run buffer: %s ran past its time budget of %g ms and was stopped\n",
             kScriptName, LuaBudget::kOtherSeconds * 1000.0);
  } else if (status != 0) {
    LuaError(L, "failed to run buffer: %s\n", lua_tostring(L, -1));
  }
  // On any failure one error value remains on the stack; popping it keeps the stack balanced for
  // later calls.
  if (status != 0) lua_pop(L, 1);
  return L;
}

void Editor::LuaShutdown() {
  if (m_lua == nullptr) return;
  lua_close(m_lua);
  m_lua = nullptr;
  m_paramLookup.clear();
}

int Editor::CallSkin(int nargs, int nresults, const char* what) {
  lua_State* L = m_lua;
  // The caller must have pushed the function and its nargs arguments; on success the nresults
  // values stay on the stack for the caller to pop.
  const int status = m_budget.Call(L, nargs, nresults, LuaBudget::kOtherSeconds);
  if (status == 0) return 0;
  if (status == LuaBudget::kStatusOverran) {
    LuaError(L, "%s: %s ran past its time budget of %g ms and was stopped\n", kScriptName, what,
             LuaBudget::kOtherSeconds * 1000.0);
  } else {
    // lua_tostring gives null for an error value that is neither string nor number, handled by the
    // placeholder below.
    const char* error = lua_tostring(L, -1);
    LuaError(L, "%s: error in %s: %s\n", kScriptName, what,
             error != nullptr ? error : "(an error that is no text)");
  }
  lua_pop(L, 1);
  return status;
}

int Editor::LuaGetWindowSize(int& width, int& height) {
  // Zeroed first, so every failure path leaves 0 x 0.
  width = height = 0;
  lua_State* L = m_lua;
  if (L == nullptr) return LUA_ERRRUN;
  lua_getglobal(L, "getWindowSize");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return LUA_ERRRUN;
  }
  const int status = CallSkin(0, 2, "getWindowSize");
  if (status != 0) return status;
  // The first result is below the second on the stack; non-numeric results read as 0.
  width = static_cast<int>(lua_tointeger(L, -2));
  height = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 2);
  return 0;
}

void Editor::LuaGetFonts() {
  Manager* manager = GetManager();
  lua_State* L = m_lua;
  if (manager == nullptr || L == nullptr) return;
  auto fontOf = [&](const char* name) -> Font* {
    lua_getglobal(L, name);
    if (!lua_isfunction(L, -1)) {
      lua_pop(L, 1);
      return nullptr;
    }
    return FontFromFunction(*this, L, name);
  };
  // Each of the three may be null when the function is missing or fails; SetFonts takes them in
  // main, label, text-field order.
  Font* textField = fontOf("getTextFieldFont");
  Font* label = fontOf("getLabelFont");
  Font* main = fontOf("getFont");
  manager->SetFonts(main, label, textField);
}

void Editor::LuaCreateUI(const ButtonTable* buttons) {
  Manager* manager = GetManager();
  lua_State* L = m_lua;
  if (manager == nullptr || L == nullptr) return;
  int width = 0, height = 0;
  LuaGetWindowSize(width, height);
  manager->SetWindowSize(width, height);
  // Registered only for the span of createUI; the cast is needed because the registry holds
  // non-const light userdata.
  SetRegistry(L, kButtonLookup, const_cast<ButtonTable*>(buttons));
  lua_getglobal(L, "createUI");
  if (lua_isfunction(L, -1)) {
    // Cleared right after, whatever happens: CallSkin's budgeted call reports errors by status
    // rather than leaving this function, so the flag cannot stay set.
    m_building = true;
    CallSkin(0, 0, "createUI");
    m_building = false;
  } else {
    lua_pop(L, 1);
  }
  // Removed again so a Lua button pressed later cannot reach the table through button().
  SetRegistry(L, kButtonLookup, nullptr);
}

void Editor::NewMetatable(lua_State* L, const char* name, const luaL_Reg* methods) {
  luaL_newmetatable(L, name);
  if (methods != nullptr) {
    // The metatable is its own __index, so skin code can call the methods with colon syntax on the
    // userdata.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    // A null name registers the functions into the table on top of the stack, the metatable.
    luaL_register(L, nullptr, methods);
  }
  lua_pop(L, 1);
}

void Editor::PushObject(lua_State* L, void* object, const char* tag) {
  // A null element, group or texture reaches the skin as nil; only the font tag passes a null
  // object through.
  if (object == nullptr && std::strcmp(tag, kMetatableTagFont) != 0) {
    lua_pushnil(L);
    return;
  }
  auto* handle = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
  handle->object = object;
  // Stamps the current open, which Live checks on every later use.
  handle->generation = m_generation;
  luaL_getmetatable(L, tag);
  lua_setmetatable(L, -2);
}

// ---- For the skin functions ----

Editor* Editor::getRefCon(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(kViewRefcon));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // Null when LuaInit has not registered the editor, since the lookup then yields nil.
  auto* editor = static_cast<Editor*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return editor;
}

int Editor::ParamArg(lua_State* L, int index) {
  return ParamArgument(L, index, Lookup(L));
}

Slider::Orientation Editor::OrientationArg(lua_State* L, int index) {
  const char* text = luaL_checkstring(L, index);
  if (text[0] == 'h') return Slider::kHorizontal;
  // luaL_error does not return, so only a 'v' reaches the vertical return.
  if (text[0] != 'v') luaL_error(L, "unknown slider orientation: %s", text);
  return Slider::kVertical;
}

namespace {

// The object of a handle, if it belongs to the editor's current open.
void* Live(lua_State* L, const Handle* handle, const char* kind) {
  Editor* editor = Editor::getRefCon(L);
  // Refused both while closed and after a reopen: with a handle stamped 2, one close bumps
  // OpenCount to 3 and the comparison fails.
  if (editor->GetManager() == nullptr ||
      handle->generation != static_cast<uint32_t>(editor->OpenCount())) {
    luaL_error(L, "the %s belongs to an editor since closed", kind);
  }
  return handle->object;
}

}  // namespace

void* Editor::getObject(lua_State* L, int index, const char* tag) {
  // luaL_checkudata raises the typed-argument error for a value with a different metatable.
  const auto* handle = static_cast<const Handle*>(luaL_checkudata(L, index, tag));
  return Live(L, handle, "object");
}

Group* Editor::getGroup(lua_State* L, int index) {
  const auto* handle = static_cast<const Handle*>(luaL_checkudata(L, index, kMetatableTagGroup));
  return static_cast<Group*>(Live(L, handle, "group"));
}

UIElement* Editor::getElement(lua_State* L, int index) {
  const auto* handle = static_cast<const Handle*>(lua_touserdata(L, index));
  // Light userdata carry no Handle, so they are rejected before anything is read through the
  // pointer.
  if (handle == nullptr || lua_islightuserdata(L, index)) {
    luaL_argerror(L, index, "element expected");
  }
  bool tagged = false;
  // Pushes the metatable only when the value has one; otherwise tagged stays false and the type
  // error follows.
  if (lua_getmetatable(L, index)) {
    for (const std::string& tag : getRefCon(L)->m_elementTags) {
      lua_getfield(L, LUA_REGISTRYINDEX, tag.c_str());
      // Compares by identity with each registered element metatable, so a concrete editor's extra
      // kinds pass as elements too.
      tagged = lua_rawequal(L, -1, -2) != 0;
      lua_pop(L, 1);
      if (tagged) break;
    }
    // Pops the value's metatable; each tag's registry table was popped in the loop.
    lua_pop(L, 1);
  }
  if (!tagged) luaL_typerror(L, index, "element");
  return static_cast<UIElement*>(Live(L, handle, "element"));
}

Manager& Editor::BuildingManager(lua_State* L, const char* function) {
  Editor* editor = getRefCon(L);
  Manager* manager = editor->GetManager();
  // Checked before the building flag, so a closed editor reports "not open" even during createUI.
  if (manager == nullptr) {
    luaL_error(L, "%s: the editor is not open", function);
    __builtin_unreachable();  // luaL_error does not return
  }
  if (!editor->m_building) {
    luaL_error(L, "%s() can only be called while createUI() builds the view", function);
    __builtin_unreachable();
  }
  return *manager;
}

void Editor::LuaError(lua_State*, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  // Messages longer than 1023 characters are cut short.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Each report goes to standard output prefixed with "@@@" and is flushed at once, so it appears
  // even if the process stops soon after.
  std::printf("@@@ %s", message);
  std::fflush(stdout);
}

bool Editor::NumericFilter(platform::View* view, int key, char character, unsigned) {
  const bool accepted = (character >= '0' && character <= '9') || character == '-' ||
                        key == 8 || (key >= 28 && key <= 31);
  // A rejected key beeps only when a view is given; the result is the same with or without one.
  if (!accepted && view != nullptr) view->Beep();
  return accepted;
}

}  // namespace OD
