// Which command an address reaches: every address of the command set, each
// with its arguments as documented, one short, and one too many; near
// misses of every address (cut short, grown, a letter's case changed),
// which are no command; and addresses a script binds, which come before the
// command of the same name. Each message goes to a fresh OSC server of the
// instance, whose unknown addresses are recorded, and what it did is
// written as text: the replies, the parameters it changed, its subscribers,
// the unknown address, the lines printed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/ParamTable.h"
#include "osc/OSCHelper.h"
#include "oscpack/ip/UdpSocket.h"
#include "oscpack/osc/OscOutboundPacketStream.h"
#include "oscpack/osc/OscReceivedElements.h"
#include "shell/VTLuaMIDIHelper.h"
#include "tests/support/OscReplySocket.h"
#include "tests/support/OscTestPort.h"
#include "tests/support/RecordingHost.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// The instance's OSC server, but every address the command set does not
// know is recorded.
class RecordingOsc : public OD::OSCHelper {
 public:
  using OD::OSCHelper::OSCHelper;
  ~RecordingOsc() override { DestroyTask(); }  // before this class's part goes
  std::vector<std::string> unknown;

 protected:
  using OD::OSCHelper::ProcessMessage;
  void ProcessMessage(const char* address, const osc::ReceivedMessage&,
                      const IpEndpointName&) override {
    unknown.emplace_back(address);
  }
};

// Where replies arrive, read up to the test's own "/sync".
class Replies {
 public:
  std::string Address() const { return m_socket.Address(); }

  // The replies that came before a "/sync" the test sends itself, each as
  // "<path> <arguments>"; a run of replies to one path as its first and how
  // many more. Every reply of a message was sent before the message's
  // handling returned, so all of them are queued ahead of the "/sync".
  std::vector<std::string> Drain() {
    char marker[64];
    osc::OutboundPacketStream p(marker, sizeof marker);
    p << osc::BeginMessage("/sync") << osc::EndMessage;
    UdpTransmitSocket(IpEndpointName("127.0.0.1", m_socket.Port())).Send(p.Data(), p.Size());
    std::vector<std::string> lines;
    std::string runPath;
    int runMore = 0;
    auto endRun = [&] {
      if (runMore > 0) lines.back() += " and " + std::to_string(runMore) + " more";
      runMore = 0;
    };
    for (;;) {
      const auto received = m_socket.Receive();
      if (!received) {
        ADD_FAILURE() << "the test's own /sync did not arrive";
        break;
      }
      const osc::ReceivedPacket packet(received->data(),
                                       static_cast<osc::osc_bundle_element_size_t>(received->size()));
      if (!packet.IsBundle()) break;  // the "/sync"
      const osc::ReceivedMessage m(*osc::ReceivedBundle(packet).ElementsBegin());
      if (m.AddressPattern() == runPath) {
        ++runMore;
        continue;
      }
      endRun();
      runPath = m.AddressPattern();
      std::string line = runPath;
      for (auto a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
        char text[64];
        switch (a->TypeTag()) {
          case osc::INT32_TYPE_TAG:
            std::snprintf(text, sizeof text, " i:%d", static_cast<int>(a->AsInt32()));
            break;
          case osc::FLOAT_TYPE_TAG:
            std::snprintf(text, sizeof text, " f:%g", a->AsFloat());
            break;
          case osc::STRING_TYPE_TAG:
            std::snprintf(text, sizeof text, " s:%s", a->AsString());
            break;
          default:
            std::snprintf(text, sizeof text, " %c", a->TypeTag());
        }
        line += text;
      }
      lines.push_back(line);
    }
    endRun();
    return lines;
  }

 private:
  osctest::ReplySocket m_socket{5};
};

// An argument of a message; "{reply}" in a string stands for the reply
// listener's address.
using Arg = std::variant<int, float, const char*>;

// A command with its arguments as documented, and what it does with them,
// with the last one left out (null: it takes none), and with an int added.
struct Command {
  const char* address;
  std::vector<Arg> args;
  const char* outcome;
  const char* withoutLast;
  const char* withOneMore;
};

// Outcomes: one clause for each effect, "; " between them.
//   reply <path> <arguments>     a reply ("T" for true)
//   <parameter>=<value>          a parameter changed
//   subscribers of <id>: <n>     the subscriptions of id changed
//   unknown <address>            handed on as no command
//   printed <line>               a line on standard output
// "{port}" is the server's port.
const Command kCommands[] = {
    {"/ping",
     {"{reply}", "/r"},
     "reply /r s:osc.udp://127.0.0.1:{port} s:Veltrane 2.1.2",
     "printed error while parsing message: /ping: missing argument",
     "printed error while parsing message: /ping: too many arguments"},
    {"/set",
     {12, 50.0f},
     "Master feedback=50",
     "printed error while parsing message: /set: missing argument",
     "printed error while parsing message: /set: too many arguments"},
    {"/get",
     {12, "{reply}", "/r"},
     "reply /r i:12 f:90",
     "printed error while parsing message: /get: missing argument",
     "printed error while parsing message: /get: too many arguments"},
    {"/getAll",
     {"{reply}", "/r"},
     "reply /r i:0 f:10 and 81 more",
     "printed error while parsing message: /getAll: missing argument",
     "printed error while parsing message: /getAll: too many arguments"},
    {"/getAllRegistered",
     {},
     "reply /registered i:13 f:0",
     nullptr,
     "printed error while parsing message: /getAllRegistered: too many arguments"},
    {"/getNumParameters",
     {"{reply}", "/r"},
     "reply /r i:82",
     "printed error while parsing message: /getNumParameters: missing argument",
     "printed error while parsing message: /getNumParameters: too many arguments"},
    {"/isParameterUsed",
     {3, "{reply}", "/r"},
     "reply /r i:3 T",
     "printed error while parsing message: /isParameterUsed: missing argument",
     "printed error while parsing message: /isParameterUsed: too many arguments"},
    {"/getInfo",
     {12, "{reply}", "/r"},
     "reply /r i:12 f:0 f:100 f:90 s:Master feedback i:3",
     "printed error while parsing message: /getInfo: missing argument",
     "printed error while parsing message: /getInfo: too many arguments"},
    {"/registerUpdate",
     {12, "{reply}", "/fb"},
     "subscribers of 12: 1",
     "printed error while parsing message: /registerUpdate: missing argument",
     "printed error while parsing message: /registerUpdate: too many arguments"},
    {"/unregisterUpdate",
     {13, "{reply}", "/registered"},
     "subscribers of 13: 0",
     "printed error while parsing message: /unregisterUpdate: missing argument",
     "printed error while parsing message: /unregisterUpdate: too many arguments"},
    // The script's functions take what they are given.
    {"/exec",
     {"poke", 3.0f},
     "Pitch=3",
     "printed error while parsing message: /exec: failed to exec function",
     "Pitch=3"},
    {"/call",
     {"answer", "{reply}", "/r"},
     "reply /r f:42 s:yes",
     "printed error while parsing message: /call: missing argument",
     "reply /r f:42 s:yes"},
    // The script's handlers: a note on sets Pitch to the channel and Beats to
    // the velocity, a note off Beats to the note.
    {"/startNote",
     {60, 0.5f},
     "Pitch=2; Beats=63",
     "printed error while parsing message: /startNote: missing argument",
     "printed error while parsing message: /startNote: too many arguments"},
    {"/stopNote",
     {61, 0.5f},
     "Beats=61",
     "printed error while parsing message: /stopNote: missing argument",
     "printed error while parsing message: /stopNote: too many arguments"},
};

// Addresses one slip away from a command's.
std::vector<std::string> NearMisses(const std::string& address) {
  auto flipCase = [](std::string text, size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    text[at] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    return text;
  };
  return {address.substr(0, address.size() - 1),   // "/ge"
          address + address.back(),                // "/gett"
          address + "x",                           // "/setx"
          address + "/",                           // "/get/"
          "/" + address,                           // "//get"
          flipCase(address, 1),                    // "/Get"
          flipCase(address, address.size() - 1)};  // "/geT"
}

bool IsCommand(const std::string& address) {
  for (const Command& c : kCommands) {
    if (address == c.address) return true;
  }
  return false;
}

class OscDispatchThreaded : public ::testing::Test {
 protected:
  OscDispatchThreaded() {
    homes.AddScript(platform::Domain::User, "midi.lua",
                    "function poke(x) setParameter('Pitch', x) end\n"
                    "function answer() return 42, 'yes' end\n"
                    "requestAllNoteOn(function(c, n, v) setParameter('Pitch', c)\n"
                    "  setParameter('Beats', v) end)\n"
                    "requestAllNoteOff(function(c, n, v) setParameter('Beats', n) end)\n");
    effect = host.Create(false);
  }

  // A fresh server on its own port, with one subscriber (13 at "/registered")
  // and the script's bindings of these addresses to "Dry Level".
  std::unique_ptr<RecordingOsc> NewServer(const std::vector<std::string>& bound) {
    auto server = std::make_unique<RecordingOsc>(effect.get(), effect->ScriptHost());
    server->CreateTask();
    server->SetPort(Port());
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (server->CurrentPort() != Port() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(server->CurrentPort(), Port());
    Deliver(*server, "/registerUpdate", {13, "{reply}", "/registered"});
    lua_State* L = effect->ScriptHost()->State();
    std::lock_guard guard(effect->ScriptHost()->ScriptLock());
    for (const std::string& address : bound) {
      lua_pushlightuserdata(L, server.get());
      lua_pushcclosure(
          L,
          [](lua_State* S) {
            auto* osc = static_cast<OD::OSCHelper*>(lua_touserdata(S, lua_upvalueindex(1)));
            return osc->RegisterOSCPathForParameter(S, false);
          },
          1);
      lua_pushstring(L, address.c_str());
      lua_pushstring(L, "Dry Level");
      EXPECT_EQ(lua_pcall(L, 2, 0, 0), 0) << address;
      lua_settop(L, 0);
    }
    return server;
  }

  static int Port() { return osctest::BasePort() + 50; }

  // Hands one message to the server as its receive loop would.
  void Deliver(RecordingOsc& server, const std::string& address, const std::vector<Arg>& args) {
    char buffer[1024];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage(address.c_str());
    for (const Arg& arg : args) {
      if (const int* i = std::get_if<int>(&arg)) {
        p << osc::int32{*i};
      } else if (const float* f = std::get_if<float>(&arg)) {
        p << *f;
      } else {
        const std::string text = std::get<const char*>(arg);
        p << (text == "{reply}" ? replies.Address() : text).c_str();
      }
    }
    p << osc::EndMessage;
    static_cast<osc::OscPacketListener&>(server).ProcessPacket(p.Data(), static_cast<int>(p.Size()),
                                                               IpEndpointName("127.0.0.1", 9));
  }

  // What one message did on a fresh server; the parameters it changed are
  // set back afterwards.
  std::string Outcome(const std::string& address, const std::vector<Arg>& args,
                      const std::vector<std::string>& bound = {}) {
    auto server = NewServer(bound);
    EXPECT_EQ(replies.Drain(), std::vector<std::string>{});
    float before[kNumParams];
    for (int id = 0; id < kNumParams; ++id) before[id] = effect->GetParameterValue(id);
    const size_t subscribers[2] = {server->RegistrationCount(12), server->RegistrationCount(13)};

    testing::internal::CaptureStdout();
    Deliver(*server, address, args);
    const std::string printed = testing::internal::GetCapturedStdout();

    std::vector<std::string> clauses;
    for (const std::string& reply : replies.Drain()) clauses.push_back("reply " + reply);
    for (int id = 0; id < kNumParams; ++id) {
      const float now = effect->GetParameterValue(id);
      if (now == before[id]) continue;
      char text[128];
      std::snprintf(text, sizeof text, "%s=%g", astParamInfos[id].name, now);
      clauses.emplace_back(text);
      effect->SetParameter(id, before[id], ParameterSource::kEngine);
    }
    for (int id : {12, 13}) {
      const size_t now = server->RegistrationCount(id);
      if (now != subscribers[id - 12]) {
        clauses.push_back("subscribers of " + std::to_string(id) + ": " + std::to_string(now));
      }
    }
    for (const std::string& unknown : server->unknown) clauses.push_back("unknown " + unknown);
    for (size_t at = 0; at < printed.size();) {
      const size_t end = printed.find('\n', at);
      clauses.push_back("printed " + printed.substr(at, end - at));
      at = end == std::string::npos ? printed.size() : end + 1;
    }
    std::string outcome;
    for (const std::string& clause : clauses) outcome += (outcome.empty() ? "" : "; ") + clause;
    return outcome;
  }

  static std::string WithPort(std::string text) {
    const size_t at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(Port()));
    return text;
  }

  ScopedConfigHome config;
  ScopedDataHomes homes;
  RecordingHost host;
  std::unique_ptr<OdrkCrossDelay> effect;
  Replies replies;
};

TEST_F(OscDispatchThreaded, EveryCommandWithItsArgumentChecks) {
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(Outcome(c.address, c.args), WithPort(c.outcome));
    if (c.withoutLast != nullptr) {
      const std::vector<Arg> shorter(c.args.begin(), c.args.end() - 1);
      EXPECT_EQ(Outcome(c.address, shorter), c.withoutLast);
    }
    std::vector<Arg> longer = c.args;
    longer.emplace_back(1);
    EXPECT_EQ(Outcome(c.address, longer), c.withOneMore);
  }
}

// A near miss is no command, whatever arguments it carries.
TEST_F(OscDispatchThreaded, NearMissesAreUnknown) {
  std::vector<std::string> odd = {"/", "//", "/exec/call", "/get/getAll"};
  for (const Command& c : kCommands) {
    for (const std::string& address : NearMisses(c.address)) {
      ASSERT_FALSE(IsCommand(address)) << address;
      SCOPED_TRACE(address);
      EXPECT_EQ(Outcome(address, c.args), "unknown " + address);
    }
  }
  for (const std::string& address : odd) {
    EXPECT_EQ(Outcome(address, {}), "unknown " + address);
  }
}

// A bound address takes one float per parameter: the command of the same
// name no longer answers it, and a near miss bound leaves the command be.
TEST_F(OscDispatchThreaded, BoundAddressesComeBeforeCommands) {
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(Outcome(c.address, {0.25f}, {c.address}), "Dry Level=0.25");
    EXPECT_EQ(Outcome(c.address, c.args, {c.address}),
              std::string("printed error while parsing message: ") + c.address + ": " +
                  (c.args.empty() ? "missing argument" : "wrong argument type"));

    const std::vector<std::string> misses = NearMisses(c.address);
    EXPECT_EQ(Outcome(c.address, c.args, misses), WithPort(c.outcome));
    for (const std::string& miss : misses) {
      EXPECT_EQ(Outcome(miss, {0.25f}, misses), "Dry Level=0.25") << miss;
    }
  }
}

}  // namespace
