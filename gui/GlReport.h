// Reporting the failures of GL and of the windowing-GL layer on the render
// thread.
#pragma once

#include <string>

namespace platform {
class GlContext;
}

namespace OD {

// Prints the context's pending failure as "AGL: <text>" and returns the text;
// empty when nothing failed.
std::string aglReportError(platform::GlContext& context);
// Reads and clears the pending GL errors; returns the first (0 if none).
// where names the caller for a debugger.
unsigned glReportError(const char* where);

}  // namespace OD
