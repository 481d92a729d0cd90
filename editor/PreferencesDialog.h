// The preferences dialog of the editor's "Prefs" button: a modeless window of
// its own in which the user edits the machine-wide preferences. Each control
// takes effect the moment it changes, except the two typed numbers (the OSC
// base port and the minutes of tape a project keeps): a number is typed
// through values the user does not mean, so "OK" applies them as it closes
// the window, each only when it is valid (a bad one is left out and the
// stored value stays); the window manager's close button closes it without
// applying them. Several dialogs may be open at once, of one
// instance or of several; each writes only the key its control changed, and
// the preference store re-reads the file under its lock before every write,
// so none loses another's key.
//
// The layout is the window "Dialog" of the resource "windows.lua"; the
// controls are found by their codes:
//
// | code   | control               | preference            |
// |--------|-----------------------|-----------------------|
// | "midr" | two choices           | "MIDI receive option" |
// | "mido" | check box             | "MIDI output"         |
// | "rndt" | check box             | "Rounded tempos"      |
// | "lgyf" | check box             | "Legacy Filter"       |
// | "iaur" | check box, disabled   | "Ignore Reset"        |
// | "vers" | text: the version     |                       |
// | "skin" | pop-up menu           | "Skin"                |
// | "oscp" | port field            | "OSC Base Port"       |
// | "tapm" | minutes field (0-600) | "Keep Tape Minutes"   |
// | "ok  " | button: apply, close  |                       |
// | "vweb" | button: the web page  |                       |
//
// Threads: everything here runs on the host's user-interface thread; the
// dialog's manager draws it on a render thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "editor/DialogControls.h"

class OdrkAuBase;

namespace platform {
class View;
}

namespace OD {

class Manager;

class PreferencesDialog {
 public:
  static constexpr const char* kWindowName = "Dialog";
  static constexpr const char* kWebPage = "https://www.odrisk.com/";
  static constexpr const char* kMidiOutputNote =
      "MIDI output changes take effect on plug-in reload.";

  // Makes the window from the layout, fills the controls from the
  // preferences and shows it. plugin hears of the MIDI receive option and
  // the skin, and has its "OSC Port Offset" re-applied by OK; it must outlive
  // the dialog. Null when the layout or the window cannot be made: a missing
  // resource prints "CreateNibReferenceWithCFBundle %d\n", a window that
  // cannot be made (no such description, no display) "CreateWindowFromNib
  // %d\n" on standard output, and *error says why.
  static std::unique_ptr<PreferencesDialog> Open(OdrkAuBase* plugin, std::string* error);
  ~PreferencesDialog();
  PreferencesDialog(const PreferencesDialog&) = delete;
  PreferencesDialog& operator=(const PreferencesDialog&) = delete;

  // Handles the window's events that have arrived (never waits). After OK
  // or the close button the window is gone and further calls do nothing.
  // From the editor's idle.
  void Idle();
  bool IsOpen() const { return m_open; }

  // ---- What the window holds (while open) ----
  // The control of that code, of the wanted class, or null.
  template <typename T = DialogControl>
  T* Find(const char* code) const {
    return dynamic_cast<T*>(FindControl(code));
  }
  NoteLine* Note() const { return m_note; }
  Manager* GetManager() const { return m_manager.get(); }
  platform::View* GetView() const;

 private:
  class Window;
  class CloseHandler;

  explicit PreferencesDialog(OdrkAuBase* plugin);
  DialogControl* FindControl(const char* code) const;
  bool Build(const WindowLayout& layout, std::string* error);
  // Shows the preferences as they are now.
  void Fill();
  // What a click on a control does.
  void HandleCommand(DialogControl& control);
  // Stores the port typed into the field when it is one.
  void ApplyPort();
  // Stores the minutes typed into the field when they are a whole number
  // from 0 to kMaxKeepTapeMinutes.
  void ApplyTapeMinutes();
  void Close();

  OdrkAuBase* m_plugin;
  CommandHandler m_handler;
  std::unique_ptr<Window> m_window;
  std::unique_ptr<CloseHandler> m_closeHandler;
  std::unique_ptr<Manager> m_manager;
  NoteLine* m_note = nullptr;
  bool m_open = false;
  bool m_closeWanted = false;
};

}  // namespace OD
