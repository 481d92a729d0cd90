// The LV2 plug-in's editor: the VST build's editor (editor/OdrkCrossDelayView,
// the same skin and preferences window) as an X11 UI. It lives in the
// plug-in's own binary and reaches the plug-in through instance-access, so
// the editor and the effect share one copy of the code and of its
// process-wide state; a host that cannot give instance-access (a plug-in
// run in another process) shows its own generic controls instead.
//
// The editor is made once per plug-in instance, on the first UI opened on
// it, and is the effect's editor from then on, as in the VST build: the
// effect's threads may tell it of changes at any time without racing its
// destruction. A UI opens it in the host's window (ui:parent) and closes it
// at cleanup; one UI at a time per instance.
//
// The host's ports follow the editor:
// - an edit in the editor (a knob, a menu, the preferences window) is
//   written through the host's write function at once, inside ui:touch
//   gestures when the host offers them;
// - a change the effect makes itself (a script, OSC, the engine) is noted
//   without a lock on whatever thread makes it and written at the next idle;
// - a port value the host changed (port_event) is set in the effect, so the
//   editor shows it; it is never written back. A value that equals what the
//   host's port already holds, or one for a control the user is dragging, is
//   no news and ignored.
//
// Threads: every entry point comes on the host's UI thread, the one that
// instantiated the UI; write_function and touch are only called there. The
// plug-in's cleanup (the host's main thread, which hosts also run their UIs
// on) may come before the UI's: it closes the editor, and the UI then
// answers idle with 1 (close me) and ignores everything until its cleanup.
#pragma once

#include "lv2/ui/ui.h"

namespace lv2plugin {

// The UI descriptor of one build; static, valid for the life of the process.
const LV2UI_Descriptor* UiDescriptor(bool fxLoop);

}  // namespace lv2plugin
