// The LV2 plug-in: the same effect as the VST build (shell/OdrkCrossDelay.h,
// with its scripts, OSC server and MIDI clock) behind LV2's entry points.
// The Turtle that describes its ports is generated from the parameter table
// (tools/lv2); shell/Lv2Ports.h is what both sides agree on.
//
// Threads, as LV2 defines them: instantiate, activate, deactivate and
// cleanup on the host's main thread (they allocate, start and stop threads);
// connect_port on any thread while run is not running; run on the audio
// thread, which allocates nothing, takes no lock and makes no system call;
// the worker's work() on the host's worker thread, where the tapes run()
// asked for are made and freed (without a worker, the process's tape thread
// does that, as for the VST build).
//
// Control inputs belong to the host and are never written. A value the
// effect changes itself (a script's, OSC's, the engine's own such as the
// length of a tapped loop) stays inside the effect until the host next moves
// that port: each run takes only the ports whose value changed since the
// last run. After a state restore the first run takes them as
// PortsAfterRestore (shell/Lv2Instance.h) says: a restored bank's values
// stand until the host moves a port.
#pragma once

#include "lv2/core/lv2.h"

namespace lv2plugin {

// The descriptor of one build; static, valid for the life of the process.
const LV2_Descriptor* Descriptor(bool fxLoop);

}  // namespace lv2plugin
