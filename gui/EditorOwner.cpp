/*
 * Forwards each ParameterHandle read, write and conversion to its owner by id, so values are read
 * live.
 */
#include "gui/EditorOwner.h"

namespace OD {

ParameterHandle::ParameterHandle(EditorOwner* owner, int32_t id) : m_id(id), m_owner(owner) {
  // Copied once here, so the handle keeps the name, unit and range it was made with.
  owner->DescribeParameter(id, m_name, kNameBytes, &m_unit, &m_minimum, &m_maximum, &m_default);
}

float ParameterHandle::GetValue() const {
  return m_owner->ParameterValue(m_id);
}

void ParameterHandle::SetValue(float value) const {
  m_owner->SetParameterValue(m_id, value);
}

float ParameterHandle::ToNormalised(float value) const {
  return m_owner->NormalisedFromReal(m_id, value);
}

float ParameterHandle::FromNormalised(float normalised) const {
  return m_owner->RealFromNormalised(m_id, normalised);
}

}  // namespace OD
