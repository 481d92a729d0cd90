/*
 * Keeps a process-wide list of effect instances so that scripts and OSC can reach every instance
 * sharing an OSC port offset. A set goes to each matching instance, while a get returns the value
 * of the first match in insertion order. Every access to the list holds one recursive lock. An
 * instance is reachable from AddInstance until RemoveInstance.
 */
#include "shell/OdrkInstanceTracker.h"

#include <algorithm>
#include <mutex>

#include "engine/DataToGui.h"
#include "shell/OdrkAuBase.h"
#include "engine/ParamTable.h"

std::vector<OdrkAuBase*> OdrkInstanceTracker::ms_instances;
// This is a recursive lock: a thread that already holds it can take it again without deadlocking.
platform::RecursiveLock OdrkInstanceTracker::ms_criticalSection;

namespace {
using Guard = std::lock_guard<platform::RecursiveLock>;
bool IsValidFlag(int flag) {
  return flag >= 0 && flag < DataToGui::kNumScriptFlags;
}
}  // namespace

bool OdrkInstanceTracker::Matches(OdrkAuBase* effect, int oscIndex) {
  // An instance matches when its port-offset parameter equals oscIndex exactly as a float. For
  // example, an offset of 3.0 matches index 3, and a fractional offset matches no index.
  return effect->GetParameterValue(kOscPortOffset) == static_cast<float>(oscIndex);
}

void OdrkInstanceTracker::AddInstance(OdrkAuBase* effect) {
  Guard guard(ms_criticalSection);
  ms_instances.push_back(effect);
}

void OdrkInstanceTracker::RemoveInstance(OdrkAuBase* effect) {
  Guard guard(ms_criticalSection);
  // This removes every copy of the pointer, so an instance that was added twice is fully removed.
  std::erase(ms_instances, effect);
}

void OdrkInstanceTracker::SetParameterOnAllByOSCIndex(int oscIndex, int id, float value) {
  // Invalid ids are refused before the lock is taken, so nothing is touched.
  if (!IsValidParamId(id)) return;
  Guard guard(ms_criticalSection);
  for (OdrkAuBase* effect : ms_instances) {
    if (!Matches(effect, oscIndex)) continue;
    effect->SetParameter(id, value, ParameterSource::kScript);
  }
}

float OdrkInstanceTracker::GetParameterFromAllByOSCIndex(int oscIndex, int id) {
  if (!IsValidParamId(id)) return 0.0f;
  Guard guard(ms_criticalSection);
  for (OdrkAuBase* effect : ms_instances) {
    if (Matches(effect, oscIndex)) return effect->GetParameterValue(id);
  }
  // This returns 0 when no instance matches, which is the same as a stored zero.
  return 0.0f;
}

void OdrkInstanceTracker::SetGUIBoolValueOnAllByOSCIndex(int oscIndex, int flag, int on) {
  if (!IsValidFlag(flag)) return;
  Guard guard(ms_criticalSection);
  for (OdrkAuBase* effect : ms_instances) {
    if (!Matches(effect, oscIndex)) continue;
    // Any nonzero value of on is stored as 1.
    effect->GetDataToGui()->scriptFlags[flag].store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  }
}

int OdrkInstanceTracker::GetGUIBoolValueFromAllByOSCIndex(int oscIndex, int flag) {
  if (!IsValidFlag(flag)) return 0;
  Guard guard(ms_criticalSection);
  for (OdrkAuBase* effect : ms_instances) {
    if (Matches(effect, oscIndex)) {
      return effect->GetDataToGui()->scriptFlags[flag].load(std::memory_order_relaxed);
    }
  }
  return 0;
}

int OdrkInstanceTracker::InstanceCount() {
  Guard guard(ms_criticalSection);
  // This reads the size under the lock, so the count reflects a completed add or remove.
  return static_cast<int>(ms_instances.size());
}
