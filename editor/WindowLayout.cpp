/*
 * Loads one window's description by running a Lua resource and reading a named global table into a
 * WindowLayout. LoadWindowLayout gets the file through FileLoader, runs it in a LuaBudget state
 * under a time limit, then reads the title, the size and each control with TableReader and
 * ReadControl. Each reader pushes one field, checks its type and pops it again, and only the first
 * failure message reaches *why. The result is built in a local layout and copied to *layout only
 * when every step succeeded, so a failed load leaves the caller's layout as it was.
 */
#include "editor/WindowLayout.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <set>

#include "gui/FileLoader.h"
#include "midi/LuaBudget.h"

namespace OD {

// A linear scan in list order, so with duplicate codes the earliest control wins; an empty code
// matches controls that have no code.
const ControlLayout* WindowLayout::Find(const std::string& code) const {
  for (const ControlLayout& control : controls) {
    if (control.code == code) return &control;
  }
  return nullptr;
}

namespace {

// The largest window a view can show (the label layer's size).
constexpr int kMaxWindowWidth = 1024;
// Both bounds are inclusive: LoadWindowLayout accepts widths 1..1024 and heights 1..512.
constexpr int kMaxWindowHeight = 512;

// Reads the table on top of the stack; each reader leaves the stack as it
// found it and says what is wrong in *why.
class TableReader {
 public:
  // The table to read must be at stack index -1, and why must not be null; the reader owns
  // neither.
  TableReader(lua_State* L, std::string* why) : m_lua(L), m_why(why) {}

  // A nil field is accepted only when not required and leaves *out at its default; a number is
  // rejected even though Lua could convert it, and the length-aware assign keeps embedded zero
  // bytes.
  bool String(const char* field, std::string* out, bool required) {
    lua_getfield(m_lua, -1, field);
    const int type = lua_type(m_lua, -1);
    bool ok = true;
    if (type == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(m_lua, -1, &length);
      out->assign(text, length);
    } else if (type != LUA_TNIL || required) {
      ok = Fail(std::string("'") + field + "' must be a string");
    }
    lua_pop(m_lua, 1);
    return ok;
  }

  // A missing field fails too, because Number accepts only a Lua number.
  bool Integer(const char* field, int* out) {
    lua_getfield(m_lua, -1, field);
    const bool ok = Number(out, field);
    lua_pop(m_lua, 1);
    return ok;
  }

  // Nil leaves *out at its default.
  bool Boolean(const char* field, bool* out) {
    lua_getfield(m_lua, -1, field);
    bool ok = true;
    if (lua_type(m_lua, -1) == LUA_TBOOLEAN) {
      *out = lua_toboolean(m_lua, -1) != 0;
    } else if (!lua_isnil(m_lua, -1)) {
      ok = Fail(std::string("'") + field + "' must be true or false");
    }
    lua_pop(m_lua, 1);
    return ok;
  }

  // Appends to *out rather than replacing it, reading indices 1..lua_objlen, and stops at the
  // first element that is not a string; elements read before a failure stay appended, and each is
  // copied only up to its first zero byte.
  bool Strings(const char* field, std::vector<std::string>* out) {
    lua_getfield(m_lua, -1, field);
    bool ok = true;
    if (lua_istable(m_lua, -1)) {
      const int n = static_cast<int>(lua_objlen(m_lua, -1));
      for (int i = 1; ok && i <= n; ++i) {
        lua_rawgeti(m_lua, -1, i);
        if (lua_type(m_lua, -1) == LUA_TSTRING) {
          out->emplace_back(lua_tostring(m_lua, -1));
        } else {
          ok = Fail(std::string("'") + field + "' must hold strings");
        }
        lua_pop(m_lua, 1);
      }
    } else if (!lua_isnil(m_lua, -1)) {
      ok = Fail(std::string("'") + field + "' must be a list of strings");
    }
    lua_pop(m_lua, 1);
    return ok;
  }

  // Needs exactly four entries, read in order into left, top, width and height; after a failure
  // the later edges keep their old values.
  bool Rect(ControlLayout* control) {
    lua_getfield(m_lua, -1, "rect");
    bool ok = lua_istable(m_lua, -1) && lua_objlen(m_lua, -1) == 4;
    if (!ok) ok = Fail("'rect' must be {left, top, width, height}");
    int* edges[] = {&control->left, &control->top, &control->width, &control->height};
    for (int i = 0; ok && i < 4; ++i) {
      lua_rawgeti(m_lua, -1, i + 1);
      ok = Number(edges[i], "rect");
      lua_pop(m_lua, 1);
    }
    lua_pop(m_lua, 1);
    return ok;
  }

  // Returns false always, so it can end an && or || chain, and keeps the first message, not the
  // last.
  bool Fail(const std::string& what) {
    if (m_why->empty()) *m_why = what;
    return false;
  }

 private:
  // Rejects non-numbers, NaN (both comparisons fail) and anything outside ±100000, which keeps the
  // cast within int; the cast truncates toward zero, so 12.9 gives 12 and -3.5 gives -3.
  bool Number(int* out, const char* what) {
    if (lua_type(m_lua, -1) != LUA_TNUMBER) {
      return Fail(std::string("'") + what + "' must be a number");
    }
    const lua_Number value = lua_tonumber(m_lua, -1);
    if (!(value >= -100000 && value <= 100000)) {
      return Fail(std::string("'") + what + "' is out of range");
    }
    *out = static_cast<int>(value);
    return true;
  }

  lua_State* m_lua;
  std::string* m_why;
};

// Reads the control table on top of the stack, all fields first and then the rules across them;
// "code" is checked in bytes, not characters.
bool ReadControl(TableReader& reader, ControlLayout* control) {
  static const std::set<std::string> kKinds = {"label", "text",  "radio",  "check",
                                               "popup", "field", "button", "note"};
  if (!reader.String("kind", &control->kind, true) ||
      !reader.String("code", &control->code, false) ||
      !reader.String("label", &control->label, false) ||
      !reader.Strings("choices", &control->choices) ||
      !reader.Boolean("enabled", &control->enabled) || !reader.Rect(control)) {
    return false;
  }
  if (kKinds.count(control->kind) == 0) return reader.Fail("unknown kind '" + control->kind + "'");
  if (!control->code.empty() && control->code.size() != 4) {
    return reader.Fail("the code '" + control->code + "' is not four characters");
  }
  // Only radio needs choices; other kinds may have any number, including none.
  if (control->kind == "radio" && control->choices.size() < 2) {
    return reader.Fail("a radio control needs two choices or more");
  }
  // Left and top may be zero or negative; only the size must be positive.
  if (control->width <= 0 || control->height <= 0) return reader.Fail("an empty rectangle");
  return true;
}

}  // namespace

int32_t LoadWindowLayout(const char* resource, const Bundle* bundle, const char* name,
                         WindowLayout* layout, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  why->clear();
  // A null buffer is the only case reported as a missing resource.
  const FileLoader file(resource, bundle);
  if (file.GetData() == nullptr) {
    *why = std::string("no resource '") + resource + "'";
    return kErrLayoutResourceMissing;
  }
  // A state that cannot be made is reported as a broken window, with its own message.
  LuaBudget budget;
  lua_State* L = budget.NewState();
  if (L == nullptr) {
    *why = "no memory for the description";
    return kErrLayoutWindowMissing;
  }
  // The "@" prefix makes Lua's error messages name the resource file.
  const std::string chunk = std::string("@") + resource;
  int status =
      luaL_loadbuffer(L, file.GetData(), static_cast<size_t>(file.GetSize()), chunk.c_str());
  // The chunk runs with no arguments or results under the kOtherSeconds limit; whether loading or
  // running failed, the error value is left on top of the stack.
  if (status == 0) status = budget.Call(L, 0, 0, LuaBudget::kOtherSeconds);
  if (status != 0) {
    // An error value that is neither a string nor a number gives null here, hence the generic
    // message.
    const char* message = lua_tostring(L, -1);
    *why = message != nullptr ? message : "the description does not run";
    lua_close(L);
    return kErrLayoutWindowMissing;
  }
  WindowLayout read;
  TableReader reader(L, why);
  lua_getglobal(L, name);
  // The global stays on top for the readers and is never popped; lua_close later frees it with the
  // rest of the stack.
  bool ok = lua_istable(L, -1) || reader.Fail(std::string("no window '") + name + "'");
  ok = ok && reader.String("title", &read.title, true) && reader.Integer("width", &read.width) &&
       reader.Integer("height", &read.height);
  if (ok && (read.width < 1 || read.width > kMaxWindowWidth || read.height < 1 ||
             read.height > kMaxWindowHeight)) {
    ok = reader.Fail("the window's size is out of range");
  }
  if (ok) {
    lua_getfield(L, -1, "controls");
    ok = lua_istable(L, -1) || reader.Fail("'controls' must be a list");
    // With a table that has holes, lua_objlen may stop at any border, so controls after a hole can
    // be skipped.
    const int n = ok ? static_cast<int>(lua_objlen(L, -1)) : 0;
    for (int i = 1; ok && i <= n; ++i) {
      lua_rawgeti(L, -1, i);
      ControlLayout control;
      ok = (lua_istable(L, -1) || reader.Fail("a control must be a table")) &&
           ReadControl(reader, &control);
      // Prefixes the 1-based index, e.g. "control 3: 'rect' must be {left, top, width, height}"; a
      // false ok also ends the loop.
      if (!ok) *why = "control " + std::to_string(i) + ": " + *why;
      // A control that failed is still appended, but read is then dropped unused.
      read.controls.push_back(std::move(control));
      lua_pop(L, 1);
    }
  }
  lua_close(L);
  if (!ok) return kErrLayoutWindowMissing;
  *layout = std::move(read);
  return 0;
}

}  // namespace OD
