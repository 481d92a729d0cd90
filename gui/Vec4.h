// A colour (r, g, b, a in 0..1) or any four floats; a plain value.
#pragma once

namespace OD {

struct Vec4 {
  float r = 0, g = 0, b = 0, a = 0;
};

}  // namespace OD
