// The plug-in's entry point. Compiled once per plug-in, with VELTRANE_FX_LOOP
// set to 1 for "Veltrane Fx Loop" and 0 for "Veltrane".
#include <cstdio>
#include <exception>
#include <new>

#include "editor/OdrkCrossDelayView.h"
#include "shell/OdrkCrossDelay.h"

#ifndef VELTRANE_FX_LOOP
#error "VELTRANE_FX_LOOP must be defined to 0 or 1"
#endif

namespace {

// The effect and its editor, which runs the skin's top level now and builds
// the view when the host opens it. Construction failures propagate from
// here; the entry point catches them.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
  auto* effect = new OdrkCrossDelay(audioMaster, VELTRANE_FX_LOOP != 0);
  try {
    auto* view = new OdrkCrossDelayView(effect);
    view->PostConstructor(true, 0, 0);
  } catch (...) {
    delete effect;
    throw;
  }
  return effect;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(
    audioMasterCallback audioMaster) {
  if (audioMaster == nullptr ||
      audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
    return nullptr;
  }
  // No exception may cross into the host: a failed construction is reported
  // and the host gets no instance.
  try {
    return createEffectInstance(audioMaster)->getAeffect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Veltrane: cannot create the effect: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Veltrane: cannot create the effect\n");
  }
  return nullptr;
}
