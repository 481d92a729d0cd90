// The LV2 editor's entry point, in the same binary as the plug-in's
// (Lv2Entry.cpp), compiled with the same VELTRANE_FX_LOOP: each bundle's
// binary offers the editor of its own plug-in only.
#include "shell/Lv2Ui.h"

#ifndef VELTRANE_FX_LOOP
#error "VELTRANE_FX_LOOP must be defined to 0 or 1"
#endif

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(
    uint32_t index) {
  return index == 0 ? lv2plugin::UiDescriptor(VELTRANE_FX_LOOP != 0) : nullptr;
}
