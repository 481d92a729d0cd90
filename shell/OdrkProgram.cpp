/*
 * Stores a program name in its fixed 32-byte buffer, cut to 31 bytes.
 */
#include "shell/OdrkProgram.h"

#include <cstring>

void OdrkProgramBasic::SetName(const char* name) {
  std::strncpy(m_name, name, kNameBytes);
  m_name[kNameBytes - 1] = '\0';
}

