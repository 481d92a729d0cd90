// The grammar check in front of oscpack: packets that keep to OSC 1.0 pass
// and oscpack reads them whole; every way of leaving the grammar is refused
// with its reason, at the byte where it happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "osc/OSCHelper.h"
#include "osc/OscPacketCheck.h"
#include "tests/support/OscReadWhole.h"
#include "tests/support/RecordingHost.h"
#include "oscpack/osc/OscOutboundPacketStream.h"
#include "oscpack/osc/OscReceivedElements.h"

namespace {

using Bytes = std::string;

// Writes the value big-endian, two's complement through the unsigned cast: -4 gives the bytes ff
// ff ff fc, 20 gives 00 00 00 14.
Bytes Int32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

// A padded OSC string.
Bytes Str(const std::string& s) {
  Bytes b = s;
  // Always adds at least one zero, so the string stays terminated: "/a" gets two zeros and takes 4
  // bytes, "/abc" gets four and takes 8.
  b.append(4 - s.size() % 4, '\0');
  return b;
}

Bytes BundleOf(const std::vector<Bytes>& elements) {
  // A 16-byte header: "#bundle" with its terminator, then an 8-byte time tag of 1; each element
  // follows as its 4-byte size, then its bytes.
  Bytes b = Bytes("#bundle\0", 8) + Bytes(7, '\0') + '\1';
  for (const Bytes& e : elements) b += Int32(static_cast<int32_t>(e.size())) + e;
  return b;
}

// Built by oscpack's own encoder.
template <typename Fill>
Bytes Encoded(Fill fill) {
  char buffer[2048];
  osc::OutboundPacketStream p(buffer, sizeof buffer);
  fill(p);
  return Bytes(p.Data(), p.Size());
}

// Blob(size) reads its bytes from here, so sizes from 0 to 5 only.
const char kBlobBytes[] = {1, 2, 3, 4, 5};

Bytes Ping() {
  return Encoded([](auto& p) {
    p << osc::BeginMessage("/ping") << "127.0.0.1:9000" << "/pong" << osc::EndMessage;
  });
}
Bytes EveryType() {
  return Encoded([](auto& p) {
    p << osc::BeginMessage("/every") << osc::int32{7} << 1.5f << 'c' << osc::RgbaColor(1)
      << osc::MidiMessage(2) << osc::int64{3} << osc::TimeTag(4) << 5.0 << "s"
      << osc::Symbol("sym") << osc::Blob(kBlobBytes, 5) << true << false << osc::OscNil
      << osc::Infinitum << osc::BeginArray << 1.0f << osc::EndArray << osc::EndMessage;
  });
}
Bytes Blob(int size) {
  return Encoded([size](auto& p) {
    p << osc::BeginMessage("/b") << osc::Blob(kBlobBytes, size) << osc::EndMessage;
  });
}
Bytes NoArguments() {
  return Encoded([](auto& p) { p << osc::BeginMessage("/getAllRegistered") << osc::EndMessage; });
}
Bytes TwoMessageBundle() {
  return Encoded([](auto& p) {
    p << osc::BeginBundle(1) << osc::BeginMessage("/set") << 13 << 1.0f << osc::EndMessage
      << osc::BeginMessage("/get") << 13 << "127.0.0.1:9" << "/r" << osc::EndMessage
      << osc::EndBundle;
  });
}
// depth bundles, one in the other, the innermost holding one message.
Bytes Nested(int depth) {
  // The message takes 16 bytes, and each bundle adds its 16-byte header and a 4-byte element size,
  // so bundle k (from 0) begins at byte 20k; this is why one bundle too many is refused at 20 *
  // kMaxBundleDepth.
  Bytes b = Str("/fader") + Str(",f") + Int32(0);
  for (int i = 0; i < depth; ++i) b = BundleOf({b});
  return b;
}
Bytes Arrays(int depth) {
  // For depth 2 the tags are ",[[i]]"; they begin at byte 4, so the first '[' is at byte 5 and the
  // one past the bound at 5 + kMaxArrayDepth.
  return Str("/a") + Str("," + std::string(depth, '[') + "i" + std::string(depth, ']')) +
         Int32(1);
}

struct Sound {
  const char* name;
  Bytes packet;
};

std::vector<Sound> SoundPackets() {
  // Blobs of 0 and 4 bytes need no padding, while blobs of 1 and 5 need three zeros; the empty
  // bundle is the bare 16-byte header.
  return {
      {"a command", Ping()},
      {"every argument type", EveryType()},
      {"blob of 0", Blob(0)},
      {"blob of 1", Blob(1)},
      {"blob of 4", Blob(4)},
      {"blob of 5", Blob(5)},
      {"no arguments", NoArguments()},
      {"empty bundle", BundleOf({})},
      {"bundle of two", TwoMessageBundle()},
      {"bundles at the nesting bound", Nested(OD::kMaxBundleDepth)},
      {"arrays at the nesting bound", Arrays(OD::kMaxArrayDepth)},
  };
}

TEST(OscPacketCheck, SoundPacketsPassAndOscpackReadsThemWhole) {
  for (const Sound& s : SoundPackets()) {
    const OD::OscPacketFault fault = OD::CheckOscPacket(s.packet.data(), s.packet.size());
    EXPECT_FALSE(fault) << s.name << ": " << fault.why << " at " << fault.offset;
    EXPECT_NO_THROW(osc_test::ReadWhole(s.packet.data(), s.packet.size())) << s.name;
  }
}

// A message cut short anywhere is refused; a bundle only keeps to the grammar
// when cut exactly between its elements.
TEST(OscPacketCheck, EveryTruncationIsRefusedButAtElementBoundaries) {
  for (const Sound& s : SoundPackets()) {
    std::vector<size_t> boundaries;
    if (s.packet[0] == '#') {
      // Only top-level elements count: each step skips the 4-byte size and the big-endian size it
      // holds. A cut at an inner bundle's boundary leaves the outer element's size running past
      // the end, so it is refused.
      for (size_t at = 16; at < s.packet.size();) {
        boundaries.push_back(at);
        const auto* p = reinterpret_cast<const unsigned char*>(s.packet.data()) + at;
        at += 4 + ((size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3]);
      }
    }
    // Lengths stop one short of the whole packet, which the test above checks. Length 0 is never a
    // boundary, and neither is any cut of the empty bundle, since boundaries start at 16.
    for (size_t length = 0; length < s.packet.size(); ++length) {
      const bool boundary =
          std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
      const OD::OscPacketFault fault = OD::CheckOscPacket(s.packet.data(), length);
      EXPECT_EQ(static_cast<bool>(fault), !boundary) << s.name << " cut to " << length;
      if (fault) {
        // The reported offset may not lie past the end of what was handed in.
        EXPECT_LE(fault.offset, length) << s.name << " cut to " << length;
      }
    }
  }
}

// The expected reason and the byte offset where it is found.
struct Faulty {
  const char* name;
  Bytes packet;
  const char* why;
  size_t offset;
};

class OscPacketFaults : public ::testing::TestWithParam<Faulty> {};

TEST_P(OscPacketFaults, AreRefusedWithTheirReason) {
  const Faulty& f = GetParam();
  const OD::OscPacketFault fault = OD::CheckOscPacket(f.packet.data(), f.packet.size());
  ASSERT_TRUE(fault) << f.name;
  EXPECT_STREQ(fault.why, f.why) << f.name;
  EXPECT_EQ(fault.offset, f.offset) << f.name;
}

Bytes WithBlobSize(int32_t size) {
  // Layout: the address at 0-3, the tags at 4-7, the size at 8, the data at 12-15. With a size of
  // 3 the byte at 15 becomes padding and holds 4, so it is refused there; a size of 5 needs 5
  // bytes and 3 of padding from 12, more than is left, so it is refused at the size.
  Bytes b = Blob(4);  // "/b\0\0" ",b\0\0" size, 4 bytes
  return b.replace(8, 4, Int32(size));
}
Bytes WithElementSize(int32_t size) {
  // The first element's size is at byte 16. Its true size is 20, so 19 and 21 are no multiple of
  // four. With 16 its float at byte 36 falls outside, and with 24 the element ends at 44 while its
  // message ends at 40.
  Bytes b = TwoMessageBundle();
  return b.replace(16, 4, Int32(size));
}

// Offsets follow from the layouts: Ping() is 36 bytes ("/ping" 8, ",ss" 4, the host 16, "/pong"
// 8), so anything appended is reported at 36; TwoMessageBundle() is 80 bytes (header 16, then 4 +
// 20 and 4 + 36), so an element appended to it is reported at 80.
INSTANTIATE_TEST_SUITE_P(
    Grammar, OscPacketFaults,
    ::testing::Values(
        // The two packets that broke oscpack.
        Faulty{"blobs past the end", Bytes("/e\0,,\xde\xde\0,bb\0,\xde\0\0/!e\xde", 20),
               "string padding is not zero", 3},
        Faulty{"bundle element of -4",
               Bytes("#bundle\0\0\x34\0\0\0\0\0\1\xff\xff\xff\xfc/c/aa{kb", 28),
               "bundle element size is not positive", 16},
        Faulty{"empty packet", Bytes(), "empty packet", 0},
        Faulty{"address without '/'", Str("set") + Str(","), "address does not begin with '/'",
               0},
        Faulty{"address not terminated", Bytes("/abc"), "address not terminated", 0},
        Faulty{"address padding missing", Bytes("/abc\0", 5),
               "string padding runs past the end of the message", 4},
        Faulty{"type tags without ','", Bytes("/ab\0/ab\0,\0\0\0", 12),
               "type tags do not begin with ','", 4},
        Faulty{"string padding not zero", Bytes("/a\0x,\0\0\0", 8), "string padding is not zero",
               3},
        Faulty{"no type tags", Str("/a"), "no type tags", 4},
        Faulty{"type tags not terminated", Str("/a") + ",iii", "type tags not terminated", 4},
        Faulty{"unknown type tag", Str("/a") + Str(",x") + Int32(0), "unknown type tag", 5},
        Faulty{"argument missing", Str("/a") + Str(",ii") + Int32(0),
               "argument runs past the end of the message", 12},
        Faulty{"8-byte argument cut", Str("/a") + Str(",d") + Int32(0),
               "argument runs past the end of the message", 8},
        Faulty{"string argument missing", Str("/a") + Str(",s"), "string argument missing", 8},
        Faulty{"string argument not terminated", Str("/a") + Str(",s") + "abcd",
               "string argument not terminated", 8},
        Faulty{"surplus bytes", Ping() + Int32(0), "bytes after the last argument", 36},
        Faulty{"size not a multiple of four", Ping() + "x", "bytes after the last argument",
               36},
        Faulty{"blob size one more", WithBlobSize(5), "blob runs past the end of the message", 8},
        Faulty{"blob size one less", WithBlobSize(3), "blob padding is not zero", 15},
        Faulty{"blob size four more", WithBlobSize(8), "blob runs past the end of the message",
               8},
        Faulty{"blob size negative", WithBlobSize(-4), "blob size is negative", 8},
        Faulty{"blob size largest", WithBlobSize(INT32_MAX), "blob runs past the end of the message",
               8},
        Faulty{"blob size missing", Str("/a") + Str(",b") + Bytes(2, '\0'), "blob size missing", 8},
        Faulty{"blob padding not zero", Blob(5).replace(17, 1, "x"), "blob padding is not zero",
               17},
        Faulty{"element size zero", WithElementSize(0), "bundle element size is not positive",
               16},
        Faulty{"element size one less", WithElementSize(19),
               "bundle element size is not a multiple of four", 16},
        Faulty{"element size one more", WithElementSize(21),
               "bundle element size is not a multiple of four", 16},
        Faulty{"element size four less", WithElementSize(16),
               "argument runs past the end of the message", 36},
        Faulty{"element size four more", WithElementSize(24),
               "bytes after the last argument", 40},
        Faulty{"element size largest", WithElementSize(0x7ffffffc),
               "bundle element runs past the end of its bundle", 16},
        Faulty{"element past the bundle", TwoMessageBundle() + Int32(8) + Str("/a"),
               "bundle element runs past the end of its bundle", 80},
        Faulty{"element size cut", TwoMessageBundle() + Bytes(2, '\0'),
               "bundle element size cut short", 80},
        Faulty{"bundle header cut", Bytes("#bundle\0\0\0\0\0", 12), "bundle shorter than its header",
               0},
        Faulty{"no bundle", Bytes("#bundlf\0", 8) + Bytes(8, '\0'),
               "packet begins with '#' but is no \"#bundle\"", 0},
        Faulty{"bundles nested too deeply", Nested(OD::kMaxBundleDepth + 1),
               "bundles nested too deeply", 20 * OD::kMaxBundleDepth},
        Faulty{"arrays nested too deeply", Arrays(OD::kMaxArrayDepth + 1),
               "arrays nested too deeply", 5 + OD::kMaxArrayDepth},
        Faulty{"array not closed", Str("/a") + Str(",[i") + Int32(0), "'[' without ']'", 7},
        Faulty{"array not opened", Str("/a") + Str(",i]") + Int32(0), "']' without '['", 6}),
    [](const ::testing::TestParamInfo<Faulty>& info) {
      // Parameter names may only hold letters, digits and '_', so "blob of 0" becomes "blob_of_0".
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The fuzzing corpus (valid messages of every command, and every packet that
// has broken the server) through the dispatcher of a live instance, as the
// receive loop hands packets over. Those that broke oscpack ("malformed-")
// are refused by the grammar check; the others must simply do no harm.
TEST(OscCorpus, ReplaysThroughTheDispatcher) {
  RecordingHost host;
  std::unique_ptr<OdrkCrossDelay> effect = host.Create(false);
  // The packets go straight into the listener's entry point, as the receive loop would hand them
  // on, so no socket is involved.
  osc::OscPacketListener& listener = *effect->Osc();
  size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VELTRANE_OSC_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes packet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    // rfind with position 0 only matches at the start, so this is a prefix test on the file name.
    if (name.rfind("malformed-", 0) == 0) {
      // A fault converts to true when the packet is refused.
      EXPECT_TRUE(OD::CheckOscPacket(packet.data(), packet.size())) << name;
    }
    testing::internal::CaptureStdout();
    listener.ProcessPacket(packet.data(), static_cast<int>(packet.size()),
                           IpEndpointName(IpEndpointName::ANY_ADDRESS, 9));
    // The output is taken only to keep the log quiet; what the replay printed is not checked.
    testing::internal::GetCapturedStdout();
    ++replayed;
  }
  // Requires at least 20 files, so a missing or empty corpus directory cannot pass unnoticed.
  EXPECT_GE(replayed, 20u);
  // The only effect that is checked: no replayed packet left a parameter that is not a finite
  // number.
  for (int id = 0; id < kNumParams; ++id) {
    EXPECT_TRUE(std::isfinite(effect->GetParameterValue(id))) << id;
  }
}

}  // namespace
