// The OSC 1.0 grammar, checked before oscpack reads a packet.
//
// oscpack trusts the sizes written inside a packet: a bundle element whose
// size is -4 makes its parser loop for ever, and a blob longer than its
// message is read past the end of the datagram. The server therefore hands
// oscpack only packets that keep to the grammar exactly:
//
//   packet  = message | bundle
//   bundle  = "#bundle\0", an 8-byte time tag, then elements, each a 32-bit
//             big-endian size (positive, a multiple of four, within what is
//             left of the bundle) followed by a message or a bundle of that
//             size; bundles nest at most kMaxBundleDepth deep
//   message = address, type tags, arguments, and nothing after them
//   address = a string beginning with "/"
//   tags    = a string beginning with ","; '[' and ']' balanced, at most
//             kMaxArrayDepth deep
//   string  = bytes, a terminating zero, zero bytes up to a multiple of four
//
// Arguments by tag: i f c r m take 4 bytes, h t d 8, s S a string, b a
// 32-bit size (not negative) and that many bytes padded with zeros to a
// multiple of four, T F N I [ ] none. Every other tag is refused.
//
// Pure and allocation-free; any thread.
#pragma once

#include <cstddef>

namespace OD {

struct OscPacketFault {
  const char* why = nullptr;  // a fixed English text; nullptr for a sound packet
  size_t offset = 0;          // the byte at which the packet leaves the grammar

  explicit operator bool() const { return why != nullptr; }
};

// A bundle in a bundle in ... : the server unpacks bundles recursively.
constexpr int kMaxBundleDepth = 8;
constexpr int kMaxArrayDepth = 8;

OscPacketFault CheckOscPacket(const char* data, size_t size);

}  // namespace OD
