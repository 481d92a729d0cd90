// The OSC server over real UDP sockets on loopback, with oscpack as the
// client: each command's reply, the errors that end only their message, and
// the port that follows "OSC Port Offset".
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <random>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "osc/OSCHelper.h"
#include "oscpack/ip/UdpSocket.h"
#include "oscpack/osc/OscOutboundPacketStream.h"
#include "oscpack/osc/OscReceivedElements.h"
#include "shell/VTLuaMIDIHelper.h"
#include "tests/support/OscReplySocket.h"
#include "tests/support/OscTestPort.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/TakenPort.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// Name lookups for one reserved name, "held.invalid", wait until the test
// lets them go; every other name is looked up as usual.
std::mutex g_heldLock;
std::condition_variable g_heldWake;
bool g_heldLookupStarted = false;
bool g_heldLookupReleased = false;

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (node != nullptr && std::strcmp(node, "held.invalid") == 0) {
    std::unique_lock<std::mutex> lock(g_heldLock);
    g_heldLookupStarted = true;
    g_heldWake.notify_all();
    g_heldWake.wait(lock, [] { return g_heldLookupReleased; });
    return EAI_NONAME;
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(node, service, hints, result);
}

namespace {

using Clock = std::chrono::steady_clock;

using osctest::BasePort;

// Where replies come back, within two seconds.
class ReplyListener : public osctest::ReplySocket {
 public:
  ReplyListener() : ReplySocket(2) {}
  std::string Address(bool prefix = true) const { return ReplySocket::Address(prefix); }
};

// A reply: a bundle with time tag 1 holding one message; its address and
// its arguments as text ("i:12", "f:90", "s:a", "T").
struct Reply {
  std::string address;
  std::vector<std::string> args;
};

std::optional<Reply> ReadReply(ReplyListener& listener) {
  const auto packet = listener.Receive();
  if (!packet) return std::nullopt;
  osc::ReceivedPacket p(packet->data(),
                        static_cast<osc::osc_bundle_element_size_t>(packet->size()));
  EXPECT_TRUE(p.IsBundle());
  osc::ReceivedBundle bundle(p);
  EXPECT_EQ(bundle.TimeTag(), 1u);
  EXPECT_EQ(bundle.ElementCount(), 1);
  osc::ReceivedMessage m(*bundle.ElementsBegin());
  Reply reply{m.AddressPattern(), {}};
  for (auto a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
    switch (a->TypeTag()) {
      case osc::INT32_TYPE_TAG:
        reply.args.push_back("i:" + std::to_string(a->AsInt32()));
        break;
      case osc::FLOAT_TYPE_TAG: {
        char text[32];
        std::snprintf(text, sizeof text, "f:%g", a->AsFloat());
        reply.args.push_back(text);
        break;
      }
      case osc::STRING_TYPE_TAG:
        reply.args.push_back(std::string("s:") + a->AsString());
        break;
      default:
        reply.args.push_back(std::string(1, a->TypeTag()));
    }
  }
  return reply;
}

// An instance serving on base port + offset, with a user script.
class OscServerThreaded : public ::testing::Test {
 protected:
  explicit OscServerThreaded(const std::string& script = kScript) {
    config.WritePreferenceFile("{\"OSC Base Port\": " + std::to_string(BasePort()) + "}");
    homes.AddScript(platform::Domain::User, "midi.lua", script);
    effect = host.Create(false);
    Serve(5);
  }

  static constexpr const char* kScript =
      "function mixed() return 1, 'a', nil, 2 end\n"
      "function truth() return true end\n"
      "function remember(x) remembered = x end\n"
      "function setAll(x, ...) first, count = x, select('#', ...) + 1 end\n"
      "function counted() return first, count end\n"
      "function spin() while true do end end\n"
      "notValue = 5\n"
      "requestAllNoteOn(function(c, n, v) setParameter('Pitch', c); setParameter('Beats', v) end)";

  void Serve(int offset) {
    AEffect* e = effect->getAeffect();
    e->setParameter(e, kOscPortOffset, offset / 100.0f);
    port = offset == 0 ? 0 : BasePort() + offset;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (effect->Osc()->CurrentPort() != port && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(effect->Osc()->CurrentPort(), port);
  }

  // Sends one message to the server.
  template <typename... Args>
  void Send(const char* address, Args... args) {
    char buffer[1024];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage(address);
    if constexpr (sizeof...(args) > 0) (p << ... << args);
    p << osc::EndMessage;
    SendRaw(p.Data(), p.Size());
  }
  void SendRaw(const char* data, size_t size) {
    UdpTransmitSocket socket(IpEndpointName("127.0.0.1", port));
    socket.Send(data, size);
  }
  // Waits until the server has handled what was sent before: a reply to a
  // later "/getNumParameters" comes back. Datagrams may be lost on a loaded
  // machine (the sanitizer builds, run side by side): asked up to three
  // times, two seconds each.
  void Sync() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ReplyListener sync;
      Send("/getNumParameters", sync.Address().c_str(), "/sync");
      if (ReadReply(sync).has_value()) return;
    }
    FAIL() << "the server did not answer";
  }

  ScopedConfigHome config;
  ScopedDataHomes homes;
  RecordingHost host;
  std::unique_ptr<OdrkCrossDelay> effect;
  int port = 0;
};

// The threads an instance adds to its host carry names a user can read in
// `top -H` or a debugger.
TEST_F(OscServerThreaded, ThreadsCarryTheirNames) {
  auto names = [] {
    std::vector<std::string> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      found.push_back(name);
    }
    return found;
  };
  for (const char* expected : {"veltrane osc", "veltrane notify", "veltrane timers"}) {
    // A thread names itself as it starts, which may be a moment after this.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::vector<std::string> found = names();
    while (std::find(found.begin(), found.end(), expected) == found.end() &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      found = names();
    }
    EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end()) << expected;
  }
}

TEST_F(OscServerThreaded, PingGetAndDescribe) {
  ReplyListener reply;
  Send("/ping", reply.Address().c_str(), "/pong");
  auto r = ReadReply(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "/pong");
  ASSERT_EQ(r->args.size(), 2u);
  EXPECT_EQ(r->args[0], "s:osc.udp://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(r->args[1], "s:Veltrane 2.1.2");

  // The prefix is optional in reply addresses.
  Send("/get", 12, reply.Address(false).c_str(), "/val");
  r = ReadReply(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "/val");
  EXPECT_EQ(r->args, (std::vector<std::string>{"i:12", "f:90"}));

  Send("/getNumParameters", reply.Address().c_str(), "/n");
  EXPECT_EQ(ReadReply(reply)->args, std::vector<std::string>{"i:82"});
  Send("/isParameterUsed", 3, reply.Address().c_str(), "/used");
  EXPECT_EQ(ReadReply(reply)->args, (std::vector<std::string>{"i:3", "T"}));
  Send("/getInfo", 12, reply.Address().c_str(), "/info");
  EXPECT_EQ(ReadReply(reply)->args,
            (std::vector<std::string>{"i:12", "f:0", "f:100", "f:90", "s:Master feedback", "i:3"}));
}

TEST_F(OscServerThreaded, GetAllSendsEveryParameterInOrder) {
  ReplyListener reply;
  Send("/getAll", reply.Address().c_str(), "/all");
  for (int id = 0; id < kNumParams; ++id) {
    auto r = ReadReply(reply);
    ASSERT_TRUE(r) << id;
    ASSERT_EQ(r->args[0], "i:" + std::to_string(id));
  }
}

TEST_F(OscServerThreaded, SetStoresAndRefreshesTheHost) {
  const int before = host.updateDisplayCount;
  Send("/set", 12, 50.0f);
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 50.0f);
  EXPECT_GT(host.updateDisplayCount, before);
}

TEST_F(OscServerThreaded, ErrorsEndOnlyTheirMessage) {
  testing::internal::CaptureStdout();
  Send("/set", 12, 50);  // typed "ii"
  Send("/set", 82, 1.0f);
  Send("/getInfo", -1, "127.0.0.1:1", "/x");
  Send("/get", 12, "127.0.0.1:1", "/val", 7);  // one argument too many
  const char garbage[] = "\x01\x02 not osc at all";
  SendRaw(garbage, sizeof garbage - 1);
  char buffer[64];
  osc::OutboundPacketStream p(buffer, sizeof buffer);
  p << osc::BeginMessage("/set") << 12 << 5.0f << osc::EndMessage;
  SendRaw(p.Data(), p.Size() - 4);  // truncated
  {
    std::vector<char> big(2048);
    osc::OutboundPacketStream q(big.data(), big.size());
    q << osc::BeginMessage("/get") << 12 << "127.0.0.1:9" << std::string(1100, 'p').c_str()
      << osc::EndMessage;  // its reply would not fit a packet
    SendRaw(q.Data(), q.Size());
  }
  // Blob sizes past the message's end: oscpack would read beyond the packet.
  const std::string lyingBlobs = std::string("/fader\0\0,", 9) + std::string(62, 'b') +
                                 std::string("\nf\0\0\0\0\0/\0\0ader\0/isPar\0\n;;,II\0", 29);
  SendRaw(lyingBlobs.data(), lyingBlobs.size());
  {
    char blobBuffer[128];
    const char bytes[4] = {1, 2, 3, 4};
    osc::OutboundPacketStream q(blobBuffer, sizeof blobBuffer);
    q << osc::BeginBundle(1) << osc::BeginMessage("/set") << 12 << osc::Blob(bytes, 4)
      << osc::EndMessage << osc::EndBundle;
    SendRaw(q.Data(), q.Size());
  }
  Send("/set", 12, std::numeric_limits<float>::quiet_NaN());
  Send("/startNote", 60, std::numeric_limits<float>::infinity());
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("error while parsing message: /set"), std::string::npos) << printed;
  EXPECT_NE(printed.find("parameter id out of range in set"), std::string::npos) << printed;
  EXPECT_NE(printed.find("parameter id out of range in getInfo"), std::string::npos) << printed;
  EXPECT_NE(printed.find("error while parsing message: /get"), std::string::npos) << printed;
  EXPECT_NE(printed.find("/set: value is not a finite number"), std::string::npos) << printed;
  EXPECT_NE(printed.find("/startNote: value is not a finite number"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("/get: out of buffer memory"), std::string::npos) << printed;
  // The lying blobs never reach oscpack; an honest blob is just the wrong type.
  EXPECT_NE(printed.find("packet of 100 bytes: blob runs past the end of the message"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("/set: wrong argument type"), std::string::npos) << printed;
  EXPECT_GE(std::count(printed.begin(), printed.end(), '\n'), 9) << printed;
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 90.0f);  // nothing was set
}

// Two packets found by fuzzing a live instance: the first killed the host
// (oscpack read a blob past the datagram), the second sent the server thread
// into an endless loop (a bundle element of size -4). Each is refused with
// one line, and the server answers the next command at once.
TEST_F(OscServerThreaded, PacketsThatBrokeOscpackAreRefused) {
  const std::string crash("/e\0,,\xde\xde\0,bb\0,\xde\0\0/!e\xde", 20);
  const std::string hang("#bundle\0\0\x34\0\0\0\0\0\1\xff\xff\xff\xfc/c/aa{kb", 28);
  testing::internal::CaptureStdout();
  for (int round = 0; round < 3; ++round) {
    SendRaw(crash.data(), crash.size());
    SendRaw(hang.data(), hang.size());
  }
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  std::string expected;
  for (int round = 0; round < 3; ++round) {
    expected +=
        "error while parsing message: packet of 20 bytes: string padding is not zero at byte 3\n"
        "error while parsing message: packet of 28 bytes: bundle element size is not positive "
        "at byte 16\n";
  }
  EXPECT_EQ(printed, expected);
  Send("/set", 12, 40.0f);
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 40.0f);
}

TEST_F(OscServerThreaded, CallAndExecReachTheScriptsFunctions) {
  ReplyListener reply;
  Send("/call", "mixed", reply.Address().c_str(), "/result");
  auto r = ReadReply(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "/result");
  EXPECT_EQ(r->args, (std::vector<std::string>{"f:1", "s:a"}));  // up to the first nil

  Send("/exec", "remember", 7.5f);
  Send("/exec", "setParameter", "Dry Level", 0.25f);  // the script API is there too
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kDryLevel), 0.25f);

  testing::internal::CaptureStdout();
  Send("/call", "truth", reply.Address().c_str(), "/t");
  Send("/exec", "notValue");
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("unhandled argument type return from call"), std::string::npos);
  EXPECT_NE(printed.find("/exec: failed to exec function"), std::string::npos) << printed;
}

// The standard libraries' globals would let a packet run code or files of
// the sender's choosing: they are refused like names that are no function.
// A datagram may carry thousands of arguments (nil takes no bytes), far more
// than Lua's stack holds unasked: as many as fit are passed, more are refused.
// The server reads datagrams of up to 4 KiB; longer packets are handed to the
// listener directly.
TEST_F(OscServerThreaded, ExecTakesManyArgumentsAndRefusesTooMany) {
  auto exec = [&](int nils) {
    const std::string tags = ",sf" + std::string(nils, 'N');
    std::string packet = std::string("/exec") + std::string(3, '\0') + tags;
    packet.append(4 - tags.size() % 4, '\0');
    packet += std::string("setAll\0\0", 8);
    packet += std::string("\x40\x40\0\0", 4);  // 3.0f
    return packet;
  };
  ReplyListener reply;
  for (int nils : {100, 4000}) {
    const std::string packet = exec(nils);
    SendRaw(packet.data(), packet.size());
    Send("/call", "counted", reply.Address().c_str(), "/n");
    EXPECT_EQ(ReadReply(reply)->args,
              (std::vector<std::string>{"f:3", "f:" + std::to_string(nils + 1)}));
  }
  const std::string tooMany = exec(9000);
  testing::internal::CaptureStdout();
  static_cast<osc::OscPacketListener*>(effect->Osc())
      ->ProcessPacket(tooMany.data(), static_cast<int>(tooMany.size()),
                      IpEndpointName(IpEndpointName::ANY_ADDRESS, 9));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error while parsing message: /exec: too many arguments to exec\n");
}

// A script function that never ends is stopped after a second of work, and
// the server answers again.
TEST_F(OscServerThreaded, EndlessScriptCallsAreStopped) {
  testing::internal::CaptureStdout();
  Send("/exec", "spin");
  // The server is busy for a second (of its CPU time): ask until it answers.
  ReplyListener sync;
  std::optional<Reply> answer;
  for (int i = 0; i < 10 && !answer; ++i) {
    Send("/getNumParameters", sync.Address().c_str(), "/sync");
    answer = ReadReply(sync);
  }
  ASSERT_TRUE(answer);
  Sync();  // the answers to the repeated questions
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("midi.lua:6: call over OSC ran past its time budget of 1000 ms and was "
                         "stopped\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("error while parsing message: /exec: failed to exec function\n"),
            std::string::npos)
      << printed;
}

// The reply of "/call" is sent after the script lock is let go: while its
// reply address is being looked up, the host's MIDI reaches the scripts.
TEST_F(OscServerThreaded, CallRepliesOutsideTheScriptLock) {
  Send("/call", "mixed", "held.invalid:9000", "/result");
  {
    std::unique_lock<std::mutex> lock(g_heldLock);
    ASSERT_TRUE(g_heldWake.wait_for(lock, std::chrono::seconds(5),
                                    [] { return g_heldLookupStarted; }));
  }
  std::atomic<bool> delivered{false};
  std::thread audio([&] {
    SendMidi(effect->getAeffect(), {{0x90, 60, 100}});
    delivered = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!delivered && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(delivered);
  {
    std::lock_guard<std::mutex> lock(g_heldLock);
    g_heldLookupReleased = true;
  }
  g_heldWake.notify_all();
  audio.join();
  EXPECT_EQ(effect->GetParameterValue(kPitch), 1.0f);  // the script's note handler ran
}

TEST_F(OscServerThreaded, StandardLibraryGlobalsAreRefused) {
  testing::internal::CaptureStdout();
  const char* refused[] = {"dofile", "loadfile", "loadstring", "load",  "require",
                           "module", "setfenv",  "rawset",     "pcall", "print"};
  for (const char* name : refused) Send("/exec", name, "/etc/passwd");
  Send("/exec", "setfenv", 1.0f);
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  size_t failures = 0;
  for (size_t at = printed.find("failed to exec function"); at != std::string::npos;
       at = printed.find("failed to exec function", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, std::size(refused) + 1) << printed;
}

TEST_F(OscServerThreaded, NotesReachTheScriptsOnChannelTwo) {
  Send("/startNote", 60, 0.5f);
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kPitch), 2.0f);   // channel 2
  EXPECT_EQ(effect->GetParameterValue(kBeats), 63.0f);  // 127 x 0.5
}

TEST_F(OscServerThreaded, ScriptsSendOsc) {
  ReplyListener listener;
  auto* scripts = effect->ScriptHost();
  const std::string code =
      "sendOSC('" + listener.Address() + "', '/from/script', 'ifs', {3, 2.5, 'x'})";
  {
    std::lock_guard guard(scripts->ScriptLock());
    ASSERT_EQ(luaL_dostring(scripts->State(), code.c_str()), 0);
  }
  auto r = ReadReply(listener);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "/from/script");
  EXPECT_EQ(r->args, (std::vector<std::string>{"i:3", "f:2.5", "s:x"}));
  std::lock_guard guard(scripts->ScriptLock());
  ASSERT_NE(luaL_dostring(scripts->State(), "sendOSC('127.0.0.1:1', '/x', 'ii', {1})"), 0);
  EXPECT_NE(std::string(lua_tostring(scripts->State(), -1)).find("format string length mismatch"),
            std::string::npos);
  lua_pop(scripts->State(), 1);
}

TEST_F(OscServerThreaded, PortFollowsTheOffset) {
  Serve(0);
  EXPECT_EQ(effect->Osc()->CurrentPort(), 0);
  Serve(7);
  EXPECT_EQ(effect->Osc()->CurrentPort(), BasePort() + 7);

  // A second instance on the same port cannot open it; it does once its
  // offset changes.
  testing::internal::CaptureStdout();
  RecordingHost otherHost;
  auto other = otherHost.Create(false);
  AEffect* o = other->getAeffect();
  // The port is bound as the offset is set, so the line is out when it returns.
  o->setParameter(o, kOscPortOffset, 0.07f);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("\nstd::runtime_error in TaskMain(): unable to bind udp socket to port " +
                         std::to_string(BasePort() + 7) + ": Address already in use\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(other->Osc()->CurrentPort(), 0);
  o->setParameter(o, kOscPortOffset, 0.08f);
  const auto again = Clock::now() + std::chrono::seconds(5);
  while (other->Osc()->CurrentPort() != BasePort() + 8 && Clock::now() < again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(other->Osc()->CurrentPort(), BasePort() + 8);
}

// The server's two threads (commands and notifications) run only while it
// serves: none while OSC is off or the port is taken by another program,
// both while it serves, none again once it stops.
struct ServerStart {
  const char* name;
  int offset;
  bool portTaken;
  int threads;  // started by setting the offset
  int failureLines;
};
void PrintTo(const ServerStart& c, std::ostream* out) {
  *out << c.name;
}

class OscThreadsThreaded : public ::testing::TestWithParam<ServerStart> {};

size_t Lines(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_P(OscThreadsThreaded, OnlyWhileServing) {
  const ServerStart& c = GetParam();
  ScopedConfigHome config;
  config.WritePreferenceFile("{\"OSC Base Port\": " + std::to_string(BasePort()) + "}");
  RecordingHost host;
  auto effect = host.Create(false);
  AEffect* e = effect->getAeffect();
  const int port = BasePort() + c.offset;
  std::optional<TakenPort> taken;
  if (c.portTaken) {
    taken.emplace(port);
    ASSERT_TRUE(taken->bound());
  }
  const int before = process_threads::Count();

  testing::internal::CaptureStdout();
  e->setParameter(e, kOscPortOffset, c.offset / 100.0f);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(process_threads::Count(), before + c.threads);
  EXPECT_EQ(Lines(printed, "std::runtime_error in TaskMain(): "),
            static_cast<size_t>(c.failureLines))
      << printed;
  // The server thread takes the port up a moment after it starts.
  const int served = c.threads > 0 ? port : 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (effect->Osc()->CurrentPort() != served && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(effect->Osc()->CurrentPort(), served);

  e->setParameter(e, kOscPortOffset, 0.0f);
  EXPECT_EQ(process_threads::SettleCount(before), before);
}

const ServerStart kServerStarts[] = {
    {"Off", 0, false, 0, 0},
    {"PortTaken", 9, true, 0, 1},
    {"Serving", 9, false, 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, OscThreadsThreaded, ::testing::ValuesIn(kServerStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// The threads follow the server as it moves: to another port (the same two
// threads), to a port that is taken (they end, with one line), back to a
// free one, and off through its own "/set" of the offset.
TEST_F(OscServerThreaded, ThreadsFollowTheServer) {
  const int serving = process_threads::Count();
  const int idle = serving - 2;
  Serve(6);
  EXPECT_EQ(process_threads::Count(), serving);

  TakenPort taken(BasePort() + 7);
  ASSERT_TRUE(taken.bound());
  testing::internal::CaptureStdout();
  AEffect* e = effect->getAeffect();
  e->setParameter(e, kOscPortOffset, 0.07f);
  // The server thread tries the new port itself, and ends.
  EXPECT_EQ(process_threads::SettleCount(idle), idle);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lines(printed, "std::runtime_error in TaskMain(): unable to bind udp socket to port " +
                               std::to_string(BasePort() + 7)),
            1u)
      << printed;
  EXPECT_EQ(effect->Osc()->CurrentPort(), 0);

  Serve(8);
  EXPECT_EQ(process_threads::Count(), serving);
  Send("/set", static_cast<osc::int32>(kOscPortOffset), 0.0f);
  EXPECT_EQ(process_threads::SettleCount(idle), idle);
  EXPECT_EQ(effect->Osc()->CurrentPort(), 0);
}

// Every command, bound addresses included, with bytes changed, cut short
// or grown: the server reports and serves on, and the tape never sees a
// value that is no number.
TEST_F(OscServerThreaded, MangledPacketsEndOnlyThemselves) {
  ReplyListener sink;
  const std::string to = sink.Address(false);  // no scheme to mangle into a host name
  std::vector<std::vector<char>> valid;
  auto add = [&](auto build) {
    char buffer[512];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    build(p);
    valid.emplace_back(p.Data(), p.Data() + p.Size());
  };
  const char* ssCommands[] = {"/ping", "/getAll", "/getNumParameters"};
  for (const char* c : ssCommands) {
    add([&](auto& p) { p << osc::BeginMessage(c) << to.c_str() << "/r" << osc::EndMessage; });
  }
  const char* issCommands[] = {"/get", "/isParameterUsed", "/getInfo", "/registerUpdate",
                               "/unregisterUpdate"};
  for (const char* c : issCommands) {
    add([&](auto& p) { p << osc::BeginMessage(c) << 12 << to.c_str() << "/r" << osc::EndMessage; });
  }
  add([](auto& p) { p << osc::BeginMessage("/set") << 12 << 50.0f << osc::EndMessage; });
  add([](auto& p) { p << osc::BeginMessage("/startNote") << 60 << 0.5f << osc::EndMessage; });
  add([](auto& p) { p << osc::BeginMessage("/exec") << "remember" << 1.0f << osc::EndMessage; });
  add([](auto& p) { p << osc::BeginMessage("/getAllRegistered") << osc::EndMessage; });
  add([&](auto& p) {
    p << osc::BeginBundle(1) << osc::BeginMessage("/set") << 13 << 1.0f << osc::EndMessage
      << osc::BeginMessage("/get") << 13 << to.c_str() << "/r" << osc::EndMessage << osc::EndBundle;
  });

  std::mt19937 random(1234);
  testing::internal::CaptureStdout();
  for (int round = 0; round < 400; ++round) {
    std::vector<char> packet = valid[round % valid.size()];
    switch (random() % 3) {
      case 0: {  // a few bytes changed, but not a reply host: that would ask the DNS
        const std::string text(packet.begin(), packet.end());
        size_t host = text.find("127.0.0.1");
        for (int i = 0; i < 3; ++i) {
          const size_t at = random() % packet.size();
          if (host == std::string::npos || at < host || at >= host + to.size()) {
            packet[at] = static_cast<char>(random());
          }
        }
        break;
      }
      case 1:  // cut short
        packet.resize(random() % packet.size());
        break;
      default:  // noise appended, sizes kept a multiple of four or not
        for (int i = static_cast<int>(random() % 9); i > 0; --i) {
          packet.push_back(static_cast<char>(random()));
        }
    }
    if (!packet.empty()) SendRaw(packet.data(), packet.size());
    if (round % 50 == 49) Sync();  // the socket's buffer never overflows
  }
  Sync();
  testing::internal::GetCapturedStdout();
  for (int id = 0; id < kNumParams; ++id) {
    EXPECT_TRUE(std::isfinite(effect->GetParameterValue(id))) << id;
  }
}

// ---- Change notifications ----

// The notifications a listener receives until a final one for id (sent
// after the others, to know that they are all in), that one excluded.
std::vector<Reply> ReceiveUntil(ReplyListener& listener, int id) {
  std::vector<Reply> received;
  for (;;) {
    auto r = ReadReply(listener);
    if (!r) {
      ADD_FAILURE() << "no notification for " << id;
      return received;
    }
    if (r->args[0] == "i:" + std::to_string(id)) return received;
    received.push_back(*r);
  }
}

TEST_F(OscServerThreaded, SubscribersHearHostChangesOnly) {
  AEffect* e = effect->getAeffect();
  ReplyListener listener;
  const std::string addr = listener.Address();
  Send("/registerUpdate", 12, addr.c_str(), "/a");
  Send("/registerUpdate", 12, listener.Address(false).c_str(), "/a");  // the same endpoint
  Send("/registerUpdate", 12, addr.c_str(), "/b");
  Send("/registerUpdate", int(kDryLevel), addr.c_str(), "/dry");
  Sync();
  EXPECT_EQ(effect->Osc()->RegistrationCount(12), 2u);

  e->setParameter(e, kMasterFeedback, 0.5f);
  e->setParameter(e, kPitch, 0.5f);  // nobody subscribed
  Send("/set", 12, 20.0f);           // not through the host's path
  Sync();
  e->setParameter(e, kDryLevel, 0.25f);
  auto received = ReceiveUntil(listener, kDryLevel);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].address, "/a");
  EXPECT_EQ(received[1].address, "/b");
  for (const Reply& r : received) EXPECT_EQ(r.args, (std::vector<std::string>{"i:12", "f:50"}));

  // An unknown pair changes nothing; removing /b leaves /a; removing /a too
  // ends the notifications of 12.
  Send("/unregisterUpdate", 12, addr.c_str(), "/c");
  Send("/unregisterUpdate", 12, addr.c_str(), "/b");
  Sync();
  EXPECT_EQ(effect->Osc()->RegistrationCount(12), 1u);
  e->setParameter(e, kMasterFeedback, 0.25f);
  e->setParameter(e, kDryLevel, 0.5f);
  received = ReceiveUntil(listener, kDryLevel);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].address, "/a");
  EXPECT_EQ(received[0].args[1], "f:25");

  Send("/unregisterUpdate", 12, addr.c_str(), "/a");
  Sync();
  EXPECT_EQ(effect->Osc()->RegistrationCount(12), 0u);
  e->setParameter(e, kMasterFeedback, 0.75f);
  e->setParameter(e, kDryLevel, 0.75f);
  EXPECT_TRUE(ReceiveUntil(listener, kDryLevel).empty());
}

TEST_F(OscServerThreaded, GetAllRegisteredSendsCurrentValuesInIdOrder) {
  ReplyListener listener;
  const std::string addr = listener.Address();
  Send("/registerUpdate", int(kDryLevel), addr.c_str(), "/dry");
  Send("/registerUpdate", 12, addr.c_str(), "/fb");
  Send("/registerUpdate", 12, addr.c_str(), "/fb2");
  Send("/set", 12, 33.0f);
  Send("/getAllRegistered");
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto r = ReadReply(listener);
    ASSERT_TRUE(r);
    seen.push_back(r->address + " " + r->args[0] + " " + r->args[1]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/fb i:12 f:33", "/fb2 i:12 f:33",
                                            "/dry i:" + std::to_string(kDryLevel) + " f:1"}));

  testing::internal::CaptureStdout();
  Send("/registerUpdate", 82, addr.c_str(), "/x");
  Send("/unregisterUpdate", -1, addr.c_str(), "/x");
  Send("/getAllRegistered", 1);
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("parameter id out of range in registerUpdate"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("parameter id out of range in unregisterUpdate"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("error while parsing message: /getAllRegistered"), std::string::npos)
      << printed;
}

// 64 changes while the notification thread cannot send: 63 wait in the
// queue and go out in order, the 64th is reported and dropped.
TEST_F(OscServerThreaded, AFullQueueDropsAndReports) {
  AEffect* e = effect->getAeffect();
  ReplyListener listener;
  Send("/registerUpdate", 12, listener.Address().c_str(), "/fb");
  Send("/registerUpdate", int(kDryLevel), listener.Address().c_str(), "/dry");
  Sync();
  testing::internal::CaptureStderr();
  {
    auto hold = effect->Osc()->HoldRegistrations();
    for (int i = 1; i <= 64; ++i) e->setParameter(e, kMasterFeedback, i / 100.0f);
  }
  for (int i = 1; i <= 63; ++i) {
    const auto r = ReadReply(listener);
    ASSERT_TRUE(r) << i;
    char expected[16];
    std::snprintf(expected, sizeof expected, "f:%g", static_cast<float>(i / 100.0f) * 100.0f);
    EXPECT_EQ(r->args, (std::vector<std::string>{"i:12", expected})) << i;
  }
  // Once the queue has room again, changes go out.
  e->setParameter(e, kDryLevel, 0.5f);
  EXPECT_TRUE(ReceiveUntil(listener, kDryLevel).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "OSCHelper::SetParamQueue::Write() overflow\n");
}

TEST(OscSetParamQueue, HoldsSixtyThreeInOrderAcrossWraps) {
  OD::OSCHelper::SetParamQueue queue;
  OD::OSCHelper::SetParamQueue::Entry entry;
  EXPECT_FALSE(queue.Read(entry));
  int next = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(queue.Write(round, static_cast<float>(next + i)));
    EXPECT_FALSE(queue.Write(round, -1.0f));
    for (int i = 0; i < 40; ++i) {  // part of it, so the ring wraps elsewhere each round
      ASSERT_TRUE(queue.Read(entry));
      EXPECT_EQ(entry.value, static_cast<float>(next++));
    }
    while (queue.Read(entry)) EXPECT_EQ(entry.value, static_cast<float>(next++));
  }
  EXPECT_EQ(next, 5 * 63);
}

// ---- Addresses bound by the script ----

class OscBindingsThreaded : public OscServerThreaded {
 protected:
  OscBindingsThreaded() : OscServerThreaded(kBindings) {}
  static constexpr const char* kBindings =
      "registerOSCPathForParameterNormalized('/fader', 'Dry Level')\n"
      "registerOSCPathForParameterNormalized('/fb', 12)\n"
      "registerOSCPathForParameter('/xy', {4, 6})\n"
      "registerOSCPathForParameter('/set', 'Master feedback')\n"
      "registerOSCPathForParameter('/pair', 'Pitch')\n"
      "registerOSCPathForParameterNormalized('/pair', 'Dry Level')\n"
      "function rebind() registerOSCPathForParameter('/xy', {4, 6, 7}) end\n"
      "function unknown() registerOSCPathForParameter('/u', 'No Such Thing') end\n"
      "function bindMany() for i = 1, 1100 do\n"
      "  registerOSCPathForParameter('/many' .. i, 'L->L feedback') end end\n";
};

TEST_F(OscBindingsThreaded, MessagesSetTheBoundParameters) {
  const int before = host.updateDisplayCount;
  Send("/fader", 0.5f);
  Send("/xy", 10.0f, 30.0f);
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kDryLevel), 0.5f);
  EXPECT_EQ(effect->GetParameterValue(4), 10.0f);
  EXPECT_EQ(effect->GetParameterValue(6), 30.0f);
  EXPECT_GT(host.updateDisplayCount, before);

  // Normalised over the parameter's range, and held to it.
  Send("/fb", 0.5f);
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 50.0f);
  Send("/fb", 1.5f);
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 100.0f);
  // A value scaled past the float range sets nothing at all.
  testing::internal::CaptureStdout();
  Send("/fb", 1.0e37f);  // times 100
  Sync();
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "error while parsing message: /fb: value is not a finite number"),
            std::string::npos);
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 100.0f);

  // A binding of "/set" comes before the command; two bindings of one
  // address both act.
  Send("/set", 33.0f);
  Send("/pair", 0.25f);
  Sync();
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 33.0f);
  EXPECT_EQ(effect->GetParameterValue(kPitch), 0.25f);
  EXPECT_EQ(effect->GetParameterValue(kDryLevel), 0.25f);
}

TEST_F(OscBindingsThreaded, WrongArgumentsSetNothing) {
  testing::internal::CaptureStdout();
  Send("/xy", 10.0f);
  Send("/xy", 10, 30);
  Send("/xy", 10.0f, 30.0f, 5.0f);
  Send("/set", 12, 20.0f);  // the built-in form no longer applies
  Send("/xy", std::numeric_limits<float>::quiet_NaN(), 1.0f);
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(effect->GetParameterValue(4), 100.0f);
  EXPECT_EQ(effect->GetParameterValue(6), 50.0f);
  EXPECT_EQ(effect->GetParameterValue(kMasterFeedback), 90.0f);
  size_t errors = 0;
  for (size_t at = printed.find("error while parsing message: /"); at != std::string::npos;
       at = printed.find("error while parsing message: /", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 5u) << printed;
}

TEST_F(OscBindingsThreaded, InconsistentSizesKeepTheFirstBinding) {
  testing::internal::CaptureStdout();
  Send("/exec", "rebind");
  Send("/exec", "unknown");
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("@@@ inconsistent sizes in RegisterOSCPathForParameter\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("/exec: failed to exec function"), std::string::npos) << printed;
  Send("/xy", 1.0f, 2.0f);
  Send("/u", 1.0f);  // never bound: an unknown address
  Sync();
  EXPECT_EQ(effect->GetParameterValue(4), 1.0f);
  EXPECT_EQ(effect->GetParameterValue(6), 2.0f);
  EXPECT_EQ(effect->GetParameterValue(7), 0.0f);
}

// What is kept for the instance's life is bounded: 1024 bound addresses
// (six come from the script) and 1024 subscriptions, whatever the network
// sends.
TEST_F(OscBindingsThreaded, BindingsAndSubscriptionsAreBounded) {
  testing::internal::CaptureStdout();
  Send("/exec", "bindMany");
  for (int i = 0; i < 1030; ++i) {
    Send("/registerUpdate", 12, "127.0.0.1:9", ("/p" + std::to_string(i)).c_str());
    if (i % 100 == 99) Sync();
  }
  Sync();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(effect->Osc()->RegistrationCount(12), 1024u);
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("error while parsing message: /registerUpdate: too many update registrations\n"),
            6u);
  EXPECT_EQ(count("@@@ too many OSC paths bound in RegisterOSCPathForParameter\n"), 1100u - 1018u);
  Send("/many1018", 20.0f);
  Send("/many1019", 30.0f);  // never bound
  Sync();
  EXPECT_EQ(effect->GetParameterValue(5), 20.0f);  // "L->L feedback"
}

// Only the host's parameter path is followed: neither a parameter nobody
// subscribed to nor the changes of bindings and scripts take a slot.
TEST_F(OscBindingsThreaded, OnlyHostChangesOfSubscribedParametersAreQueued) {
  AEffect* e = effect->getAeffect();
  ReplyListener listener;
  Send("/registerUpdate", int(kDryLevel), listener.Address().c_str(), "/dry");
  Send("/registerUpdate", 4, listener.Address().c_str(), "/ll");
  Sync();
  testing::internal::CaptureStderr();
  {
    auto hold = effect->Osc()->HoldRegistrations();
    for (int i = 0; i < 100; ++i) e->setParameter(e, kPitch, (i % 10) / 10.0f);
  }
  Send("/xy", 10.0f, 20.0f);  // binds 4 and 6
  Send("/exec", "setParameter", "L->L time", 30.0f);
  Sync();
  e->setParameter(e, kDryLevel, 0.5f);
  EXPECT_TRUE(ReceiveUntil(listener, kDryLevel).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(effect->GetParameterValue(4), 30.0f);
}

// ---- Advertisement ----

TEST(OscAdvertisement, ServiceNameNamesTheComputer) {
  EXPECT_EQ(OD::OSCHelper::ServiceName(""), "Veltrane 2.1.2");
  EXPECT_EQ(OD::OSCHelper::ServiceName("studio"), "Veltrane 2.1.2 on studio");
}

// The "_osc._udp" services avahi-browse resolves, as "name port" (names
// unescaped); nothing when it cannot run.
std::vector<std::string> BrowseOscServices() {
  std::vector<std::string> found;
  FILE* pipe = popen("timeout 5 avahi-browse -rpt _osc._udp 2>/dev/null", "r");
  if (pipe == nullptr) return found;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::vector<std::string> fields;
    std::string field;
    for (const char* c = line; *c != '\0' && *c != '\n'; ++c) {
      if (*c == ';') {
        fields.push_back(field);
        field.clear();
      } else if (*c == '\\' && std::isdigit(static_cast<unsigned char>(c[1]))) {
        field += static_cast<char>(std::stoi(std::string(c + 1, 3)));
        c += 3;
      } else if (*c == '\\' && c[1] != '\0') {
        field += *++c;
      } else {
        field += *c;
      }
    }
    fields.push_back(field);
    if (fields.size() >= 9 && fields[0] == "=" && fields[4] == "_osc._udp") {
      found.push_back(fields[3] + " " + fields[8]);
    }
  }
  pclose(pipe);
  return found;
}

// Advertised exactly while serving, where an Avahi daemon runs; elsewhere
// the server serves unadvertised.
TEST_F(OscServerThreaded, AdvertisedWhileServing) {
  if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "avahi-browse (Debian's avahi-utils) is not installed";
  }
  platform::ServiceAdvertisement probe;
  if (!probe.Publish("Veltrane probe", "_osc._udp", port)) {
    EXPECT_FALSE(effect->Osc()->IsAdvertised());
    GTEST_SKIP() << "no Avahi daemon is running (avahi-daemon with its D-Bus system bus)";
  }
  probe.Withdraw();
  ASSERT_TRUE(effect->Osc()->IsAdvertised());
  // Several instances on one computer share the name: the daemon numbers
  // the later ones, so only the port is certain.
  const std::string name = OD::OSCHelper::ServiceName(platform::ComputerName());
  const std::string suffix = " " + std::to_string(port);
  auto ours = [&] {
    for (const std::string& service : BrowseOscServices()) {
      if (service.rfind(name, 0) == 0 && service.size() > suffix.size() &&
          service.compare(service.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return true;
      }
    }
    return false;
  };
  // The daemon probes the name on the network before it announces it, and
  // drops a departed client's services on its own schedule.
  auto becomes = [&](bool wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool seen = ours();
    while (seen != wanted && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      seen = ours();
    }
    return seen == wanted;
  };
  EXPECT_TRUE(becomes(true));
  Serve(0);
  EXPECT_FALSE(effect->Osc()->IsAdvertised());
  EXPECT_TRUE(becomes(false));
}

TEST(OscAddress, ParsesWithAndWithoutPrefix) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  const Case cases[] = {{"osc.udp://10.0.0.2:9000", "10.0.0.2", 9000},
                        {"localhost:57120", "localhost", 57120},
                        {"studio.local", "studio.local", -1}};
  for (const Case& c : cases) {
    int port = 0;
    EXPECT_EQ(OD::OSCHelper::ParseAddress(c.text, port), c.host);
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace
