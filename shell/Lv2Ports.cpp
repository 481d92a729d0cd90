#include "shell/Lv2Ports.h"

namespace lv2ports {

std::string Slug(const char* text, char separator) {
  std::string slug;
  bool gap = false;
  for (const char* c = text; *c != '\0'; ++c) {
    const char ch = *c;
    const bool alnum =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum) {
      gap = true;
      continue;
    }
    if (gap && !slug.empty()) slug += separator;
    gap = false;
    slug += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  return slug;
}

std::string ParamSymbol(int id) {
  std::string symbol = Slug(astParamInfos[id].name, '_');
  if (symbol.empty() || (symbol[0] >= '0' && symbol[0] <= '9')) symbol.insert(symbol.begin(), '_');
  return symbol;
}

namespace {

// Channels 1-2 are the main pair; with the FX loops 3-4 go out to the loop
// before the tape write and back, 5-6 to the loop before the saturation.
const char* const kPairSymbols[2][3] = {{"in", "prewrite_return", "presat_return"},
                                        {"out", "prewrite_send", "presat_send"}};
const char* const kPairNames[2][3] = {{"Input", "Pre-Write Return", "Pre-Sat Return"},
                                      {"Output", "Pre-Write Send", "Pre-Sat Send"}};

}  // namespace

std::string AudioSymbol(bool output, int channel) {
  return std::string(kPairSymbols[output ? 1 : 0][channel / 2]) + (channel % 2 == 0 ? "_l" : "_r");
}

std::string AudioName(bool output, int channel) {
  return std::string(kPairNames[output ? 1 : 0][channel / 2]) + (channel % 2 == 0 ? " L" : " R");
}

}  // namespace lv2ports
