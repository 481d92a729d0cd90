/*
 * Fills a parameter handle from the parameter table row at its id and passes value reads and
 * writes to the owning effect, marking writes as the editor's. The free functions map between
 * normalised and real values by id alone.
 */
#include "shell/CAAUParameter.h"

#include <cstring>

#include "shell/OdrkAuBase.h"
#include "shell/OdrkEditor.h"

CAAUParameter::CAAUParameter(OdrkAuBase* effect, int32_t id, int32_t, int32_t)
    : m_parameterId(id), m_effect(effect) {
  const ParamInfo& row = astParamInfos[id];
  // At most kNameBytes - 1 bytes are copied, and the last byte stays zero from the member's
  // initialiser, so a long name is cut but still terminated.
  std::strncpy(m_name, row.name, kNameBytes - 1);
  m_unit = row.unit;
  m_minimum = row.minimum;
  m_maximum = row.maximum;
  m_default = row.defaultValue;
}

float CAAUParameter::GetValue() const {
  return m_effect->GetParameterValue(m_parameterId);
}

void CAAUParameter::SetValue(void*, void*, float value) const {
  m_effect->SetParameter(m_parameterId, value, ParameterSource::kEditor);
}

float AUParameterValueFromLinear(float x, const CAAUParameter& parameter) {
  return RealFromNormalised(parameter.ParameterID(), x);
}

float AUParameterValueToLinear(float v, const CAAUParameter& parameter) {
  return NormalisedFromReal(parameter.ParameterID(), v);
}
