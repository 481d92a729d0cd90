// The LV2 plug-in's entry point. Compiled once per bundle, with
// VELTRANE_FX_LOOP set to 1 for "Veltrane Fx Loop" and 0 for "Veltrane":
// each bundle's binary offers its own plug-in only.
#include "shell/Lv2Plugin.h"

#ifndef VELTRANE_FX_LOOP
#error "VELTRANE_FX_LOOP must be defined to 0 or 1"
#endif

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    uint32_t index) {
  return index == 0 ? lv2plugin::Descriptor(VELTRANE_FX_LOOP != 0) : nullptr;
}
