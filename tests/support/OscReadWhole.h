// Reads every element and argument of an OSC packet with oscpack, as the
// dispatcher may: strings to their end, blobs byte by byte. Throws what
// oscpack throws. For the grammar check's tests and its fuzz target.
#pragma once

#include <cstring>

#include "oscpack/osc/OscReceivedElements.h"

namespace osc_test {

inline void ReadWhole(const osc::ReceivedMessage& message) {
  for (auto a = message.ArgumentsBegin(); a != message.ArgumentsEnd(); ++a) {
    if (a->IsString() || a->IsSymbol()) {
      volatile size_t length = std::strlen(a->IsString() ? a->AsString() : a->AsSymbol());
      (void)length;
    } else if (a->IsBlob()) {
      const void* data = nullptr;
      osc::osc_bundle_element_size_t size = 0;
      a->AsBlob(data, size);
      volatile char sum = 0;
      for (osc::osc_bundle_element_size_t i = 0; i < size; ++i) {
        sum = sum + static_cast<const char*>(data)[i];
      }
    }
  }
}

inline void ReadWhole(const osc::ReceivedBundle& bundle) {
  for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e) {
    if (e->IsBundle()) {
      ReadWhole(osc::ReceivedBundle(*e));
    } else {
      ReadWhole(osc::ReceivedMessage(*e));
    }
  }
}

inline void ReadWhole(const char* data, size_t size) {
  const osc::ReceivedPacket packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
  if (packet.IsBundle()) {
    ReadWhole(osc::ReceivedBundle(packet));
  } else {
    ReadWhole(osc::ReceivedMessage(packet));
  }
}

}  // namespace osc_test
