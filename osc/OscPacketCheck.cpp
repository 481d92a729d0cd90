/*
 * CheckOscPacket runs a Walk over the bytes. Element picks a bundle or a message by the first
 * byte. Bundle reads each sized element and recurses into Element over exactly that range. Message
 * steps through the type tags and their arguments together. The first failure records its reason
 * and its offset from the packet's start in the Walk, and every caller unwinds with false; a
 * packet that passes leaves the fault empty.
 */
#include "osc/OscPacketCheck.h"

#include <cstdint>
#include <cstring>

namespace OD {
namespace {

constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
// 16 bytes: the 8-byte tag, including its zero, plus the 8-byte time tag.
constexpr size_t kBundleHeader = sizeof kBundleTag + 8;  // the tag and the time tag

// Most significant byte first: 00 00 00 14 gives 20, and FF FF FF FC gives -4 after the cast,
// which Bundle refuses.
int32_t BigEndianInt32(const unsigned char* p) {
  const uint32_t u = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                     uint32_t{p[3]};
  return static_cast<int32_t>(u);
}

// Walks one packet; the first fault found stops the walk. Sizes are compared
// with what is left (end - p), never added to pointers first, so no size in
// a packet can wrap the arithmetic.
class Walk {
 public:
  explicit Walk(const unsigned char* begin) : m_begin(begin) {}

  const OscPacketFault& Fault() const { return m_fault; }

  // The top call passes 0, so the outermost bundle runs at depth 1 and the ninth nested one fails
  // the kMaxBundleDepth check. Since Bundle never passes an empty range, an empty range here can
  // only be a whole empty packet.
  bool Element(const unsigned char* p, const unsigned char* end, int depth) {
    if (p == end) return Fail("empty packet", p);
    if (*p == '#') return Bundle(p, end, depth + 1);
    return Message(p, end);
  }

 private:
  bool Fail(const char* why, const unsigned char* at) {
    m_fault = OscPacketFault{why, static_cast<size_t>(at - m_begin)};
    return false;
  }

  bool Bundle(const unsigned char* p, const unsigned char* end, int depth) {
    // The length is checked before memcmp, so the tag comparison never reads past end.
    if (static_cast<size_t>(end - p) < kBundleHeader) {
      return Fail("bundle shorter than its header", p);
    }
    if (std::memcmp(p, kBundleTag, sizeof kBundleTag) != 0) {
      return Fail("packet begins with '#' but is no \"#bundle\"", p);
    }
    if (depth > kMaxBundleDepth) return Fail("bundles nested too deeply", p);
    p += kBundleHeader;
    while (p != end) {
      if (end - p < 4) return Fail("bundle element size cut short", p);
      const int32_t size = BigEndianInt32(p);
      if (size <= 0) return Fail("bundle element size is not positive", p);
      if (size % 4 != 0) return Fail("bundle element size is not a multiple of four", p);
      if (size > end - p - 4) return Fail("bundle element runs past the end of its bundle", p);
      p += 4;
      if (!Element(p, p + size, depth)) return false;
      p += size;
    }
    return true;
  }

  // The end of the padded string at p, or nullptr after a fault.
  const unsigned char* String(const unsigned char* p, const unsigned char* end,
                              const char* unterminated) {
    const auto* zero = static_cast<const unsigned char*>(std::memchr(p, '\0', end - p));
    // The comma expression records the fault, then yields nullptr.
    if (zero == nullptr) return Fail(unterminated, p), nullptr;
    // The padded length always includes the terminator: a zero at offset 3 gives 4, and a zero at
    // offset 4 or 5 gives 8.
    const size_t padded = (static_cast<size_t>(zero - p) / 4 + 1) * 4;
    if (padded > static_cast<size_t>(end - p)) {
      return Fail("string padding runs past the end of the message", zero), nullptr;
    }
    for (const unsigned char* q = zero; q != p + padded; ++q) {
      if (*q != '\0') return Fail("string padding is not zero", q), nullptr;
    }
    return p + padded;
  }

  bool Message(const unsigned char* p, const unsigned char* end) {
    if (*p != '/') return Fail("address does not begin with '/'", p);
    p = String(p, end, "address not terminated");
    if (p == nullptr) return false;
    if (p == end) return Fail("no type tags", p);
    if (*p != ',') return Fail("type tags do not begin with ','", p);
    const unsigned char* tag = p + 1;
    // The tag string is measured from the ',' itself. The tag loop below stops at the zero this
    // call found, so it stays in bounds.
    const unsigned char* argument = String(p, end, "type tags not terminated");
    if (argument == nullptr) return false;

    int arrays = 0;
    for (; *tag != '\0'; ++tag) {
      size_t bytes = 0;
      switch (*tag) {
        case 'i': case 'f': case 'c': case 'r': case 'm':
          bytes = 4;
          break;
        case 'h': case 't': case 'd':
          bytes = 8;
          break;
        case 's': case 'S':
          // An empty remainder is reported as a missing argument rather than an unterminated one.
          if (argument == end) return Fail("string argument missing", argument);
          argument = String(argument, end, "string argument not terminated");
          if (argument == nullptr) return false;
          continue;
        case 'b': {
          if (end - argument < 4) return Fail("blob size missing", argument);
          const int32_t size = BigEndianInt32(argument);
          if (size < 0) return Fail("blob size is negative", argument);
          // Rounds up to four: size 5 pads to 8, and size 0 takes no bytes after the size field.
          const size_t padded = (static_cast<size_t>(size) + 3) / 4 * 4;
          if (padded > static_cast<size_t>(end - argument - 4)) {
            return Fail("blob runs past the end of the message", argument);
          }
          for (size_t i = 4 + static_cast<size_t>(size); i < 4 + padded; ++i) {
            if (argument[i] != '\0') return Fail("blob padding is not zero", argument + i);
          }
          argument += 4 + padded;
          continue;
        }
        // These tags carry no argument bytes, so the length check below is skipped.
        case 'T': case 'F': case 'N': case 'I':
          continue;
        case '[':
          if (++arrays > kMaxArrayDepth) return Fail("arrays nested too deeply", tag);
          continue;
        case ']':
          // A stray ']' fails at once; an unclosed '[' is caught after the loop.
          if (--arrays < 0) return Fail("']' without '['", tag);
          continue;
        default:
          return Fail("unknown type tag", tag);
      }
      if (static_cast<size_t>(end - argument) < bytes) {
        return Fail("argument runs past the end of the message", argument);
      }
      argument += bytes;
    }
    if (arrays != 0) return Fail("'[' without ']'", tag);
    // The message must end exactly where its last argument does.
    if (argument != end) return Fail("bytes after the last argument", argument);
    return true;
  }

  const unsigned char* m_begin;
  OscPacketFault m_fault;
};

}  // namespace

OscPacketFault CheckOscPacket(const char* data, size_t size) {
  const auto* begin = reinterpret_cast<const unsigned char*>(data);
  Walk walk(begin);
  // The returned bool is not needed: the Walk's fault alone says whether the packet passed.
  walk.Element(begin, begin + size, 0);
  return walk.Fault();
}

}  // namespace OD
