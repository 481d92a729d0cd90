#include "osc/OSCHelper.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "engine/ParamTable.h"
#include "midi/LuaMIDIHelper.h"
#include "osc/OscPacketCheck.h"
#include "oscpack/ip/TimerListener.h"
#include "oscpack/ip/UdpSocket.h"
#include "oscpack/osc/OscOutboundPacketStream.h"
#include "oscpack/osc/OscReceivedElements.h"
#include "platform/ThreadName.h"
#include "shell/OdrkAuBase.h"
#include "shell/Version.h"

namespace OD {
namespace {

constexpr auto kShutdownWait = std::chrono::milliseconds(10000);
constexpr int kCallResults = 16;
// The parameters one script call may bind to one address.
constexpr int kMaxBound = 128;
// Subscriptions and bound addresses are kept for the life of the instance,
// and anyone on the network may subscribe (and reach the script functions
// that bind): without a bound, a stream of packets with new paths would
// take the host's memory, and every "/getAllRegistered" would send to all.
constexpr size_t kMaxRegistrations = 1024;
constexpr size_t kMaxBindings = 1024;

// An error that ends the handling of one message.
struct MessageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host's IPv4 address; 0 when it cannot be resolved. getaddrinfo, not
// the library's gethostbyname: several servers resolve at the same time.
unsigned long Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const unsigned long address = ntohl(in->sin_addr.s_addr);
  freeaddrinfo(found);
  return address;
}

IpEndpointName Endpoint(const std::string& address) {
  int port = -1;
  const std::string host = OSCHelper::ParseAddress(address, port);
  return IpEndpointName(Resolve(host), port);
}

// Sends one bundle (time tag 1) holding one message, from a new socket.
// Builds into buffer one bundle (time tag 1) holding one message; its size.
template <typename Fill>
size_t BuildBundle(char (&buffer)[OSCHelper::kPacketBytes], const char* path, Fill fill) {
  osc::OutboundPacketStream p(buffer, sizeof buffer);
  p << osc::BeginBundle(1) << osc::BeginMessage(path);
  fill(p);
  p << osc::EndMessage << osc::EndBundle;
  return p.Size();
}

// Sends such a bundle from a new socket.
template <typename Fill>
void SendBundle(const IpEndpointName& endpoint, const char* path, Fill fill) {
  char buffer[OSCHelper::kPacketBytes];
  const size_t size = BuildBundle(buffer, path, fill);
  UdpTransmitSocket socket(endpoint);
  socket.Send(buffer, size);
}

template <typename Fill>
void SendReply(const std::string& address, const char* path, Fill fill) {
  SendBundle(Endpoint(address), path, fill);
}

// Values from the network that would poison the tape (feedback of NaN never
// dies away) end their message instead.
float CheckedValue(float value) {
  if (!std::isfinite(value)) throw MessageError("value is not a finite number");
  return value;
}

int CheckedId(osc::int32 id, const char* command) {
  if (!IsValidParamId(id)) {
    throw MessageError(std::string("parameter id out of range in ") + command);
  }
  return id;
}

}  // namespace

// The server's socket and its receive loop. A break asked for before the
// loop runs would be lost (the loop clears it on entry), so a watch ends the
// loop too, within 100 ms, once the port is no longer wanted.
class ServerSocket : public UdpSocket, TimerListener {
 public:
  ServerSocket(const IpEndpointName& local, PacketListener* listener, std::function<bool()> wanted)
      : m_listener(listener), m_wanted(std::move(wanted)) {
    try {
      Bind(local);
    } catch (const std::runtime_error&) {
      // oscpack says only "unable to bind udp socket": name the port and why.
      const int cause = errno;
      throw std::runtime_error("unable to bind udp socket to port " + std::to_string(local.port) +
                               ": " + std::strerror(cause));
    }
    m_loop.AttachSocketListener(this, m_listener);
    m_loop.AttachPeriodicTimerListener(100, this);
  }
  ~ServerSocket() override {
    m_loop.DetachPeriodicTimerListener(this);
    m_loop.DetachSocketListener(this, m_listener);
  }
  void Run() {
    if (m_wanted()) m_loop.Run();
  }
  void AsynchronousBreak() { m_loop.AsynchronousBreak(); }

 private:
  void TimerExpired() override {
    if (!m_wanted()) m_loop.Break();
  }
  SocketReceiveMultiplexer m_loop;
  PacketListener* m_listener;
  std::function<bool()> m_wanted;
};

OSCHelper::OSCHelper(OdrkAuBase* plugin, LuaMIDIHelper* scripts)
    : m_plugin(plugin), m_scripts(scripts) {}

OSCHelper::~OSCHelper() {
  DestroyTask();
}

std::string OSCHelper::ParseAddress(const std::string& text, int& port) {
  std::string rest = text.rfind("osc.udp://", 0) == 0 ? text.substr(10) : text;
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) {
    port = -1;
    return rest;
  }
  port = std::atoi(rest.c_str() + colon + 1);
  return rest.substr(0, colon);
}

void OSCHelper::CreateTask() {
  std::lock_guard<std::mutex> guard(m_controlLock);
  if (m_armed) {
    std::printf("Warning: Attempt to recreate OSC task\n");
    return;
  }
  m_armed = true;
  m_quitting = false;
  // A port asked for before now is served from now on.
  StartServing();
}

void OSCHelper::DestroyTask() {
  {
    std::lock_guard<std::mutex> guard(m_controlLock);
    if (!m_armed) return;
    m_armed = false;
    m_quitting = true;
    BreakReceiveLoop();
  }
  // Waited for outside the lock: a command under way may be moving the port.
  JoinServer();
}

void OSCHelper::SetPort(int port) {
  m_requestedPort = port;
  ++m_request;
  std::lock_guard<std::mutex> guard(m_controlLock);
  if (m_serving) {
    BreakReceiveLoop();  // the server thread opens the new port itself
  } else if (m_armed) {
    StartServing();
  }
}

void OSCHelper::Disable() {
  m_requestedPort = 0;
  ++m_request;
  std::lock_guard<std::mutex> guard(m_controlLock);
  if (m_serving) BreakReceiveLoop();  // and the server thread ends
}

void OSCHelper::BreakReceiveLoop() {
  std::lock_guard<std::mutex> guard(m_socketLock);
  if (m_socket != nullptr) m_socket->AsynchronousBreak();
}

void OSCHelper::StartServing() {
  const uint64_t request = m_request.load();
  const int port = m_requestedPort.load();
  if (port == 0) return;
  JoinServer();  // one that ended serving on its own
  std::unique_ptr<ServerSocket> socket = OpenSocket(port, request);
  if (socket == nullptr || !StartNotifier()) return;
  try {
    m_task = std::thread([this, socket = std::move(socket), port, request]() mutable {
      platform::NameThisThread("veltrane osc");
      TaskMain(std::move(socket), port, request);
    });
  } catch (const std::system_error& e) {
    std::printf("MPCreateTask returned %d\n", e.code().value());
    std::fflush(stdout);
    StopNotifier();
    return;
  }
  m_serving = true;
}

void OSCHelper::JoinServer() {
  if (!m_task.joinable()) return;
  if (m_done.Wait(kShutdownWait)) {
    m_task.join();
  } else {
    std::printf("OSC: DestroyTask timeout on shutdown\n");
    std::fflush(stdout);
    m_task.detach();
  }
}

std::unique_ptr<ServerSocket> OSCHelper::OpenSocket(int port, uint64_t request) {
  // The lines keep the server thread's name wherever the port is opened:
  // users and their scripts look for them.
  try {
    return std::make_unique<ServerSocket>(
        IpEndpointName(IpEndpointName::ANY_ADDRESS, port), this,
        [this, request] { return !m_quitting && m_request.load() == request; });
  } catch (const osc::Exception& e) {
    std::printf("osc::Exception in TaskMain(): %s\n", e.what());
  } catch (const std::exception& e) {
    std::printf("std::runtime_error in TaskMain(): %s\n", e.what());
  }
  std::fflush(stdout);
  return nullptr;
}

void OSCHelper::TaskMain(std::unique_ptr<ServerSocket> socket, int port, uint64_t request) {
  while (socket != nullptr) {
    Serve(*socket, port);
    socket.reset();
    m_currentPort = 0;
    // On only for a port asked for since: one that failed, or failed while
    // serving, stays closed until the next SetPort.
    while (socket == nullptr) {
      {
        std::lock_guard<std::mutex> guard(m_controlLock);
        if (m_quitting || m_request.load() == request || m_requestedPort.load() == 0) {
          m_serving = false;
          break;
        }
        request = m_request.load();
        port = m_requestedPort.load();
      }
      socket = OpenSocket(port, request);
    }
  }
  StopNotifier();
  m_done.Signal();
}

void OSCHelper::Serve(ServerSocket& socket, int port) {
  {
    std::lock_guard<std::mutex> guard(m_socketLock);
    m_socket = &socket;
  }
  m_currentPort = port;
  try {
    PublishBonjourService(port);
    socket.Run();
  } catch (const osc::Exception& e) {
    std::printf("osc::Exception in TaskMain(): %s\n", e.what());
  } catch (const std::exception& e) {
    std::printf("std::runtime_error in TaskMain(): %s\n", e.what());
  }
  std::fflush(stdout);
  UnpublishBonjourService();
  std::lock_guard<std::mutex> guard(m_socketLock);
  m_socket = nullptr;
}

std::string OSCHelper::ServiceName(const std::string& computer) {
  const std::string product = veltrane::kProductText;
  return computer.empty() ? product : product + " on " + computer;
}

void OSCHelper::PublishBonjourService(int port) {
  m_advertised = m_advertisement.Publish(ServiceName(platform::ComputerName()), "_osc._udp", port);
}

void OSCHelper::UnpublishBonjourService() {
  m_advertisement.Withdraw();
  m_advertised = false;
}

void OSCHelper::ProcessBundle(const osc::ReceivedBundle& bundle, const IpEndpointName& remote) {
  for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
    if (element->IsBundle()) {
      ProcessBundle(osc::ReceivedBundle(*element), remote);
    } else {
      ProcessMessage(osc::ReceivedMessage(*element), remote);
    }
  }
}

void OSCHelper::ProcessPacket(const char* data, int size, const IpEndpointName& remote) {
  // oscpack trusts the sizes inside a packet, so it sees only packets that
  // keep to the grammar; one that does not ends only itself.
  const OscPacketFault fault = CheckOscPacket(data, size < 0 ? 0 : static_cast<size_t>(size));
  if (fault) {
    std::printf("error while parsing message: packet of %d bytes: %s at byte %zu\n", size,
                fault.why, fault.offset);
    std::fflush(stdout);
    return;
  }
  try {
    const osc::ReceivedPacket packet(data, size);
    if (packet.IsBundle()) {
      ProcessBundle(osc::ReceivedBundle(packet), remote);
    } else {
      ProcessMessage(osc::ReceivedMessage(packet), remote);
    }
  } catch (const osc::Exception& e) {
    std::printf("error while parsing message: %s\n", e.what());
    std::fflush(stdout);
  }
}

void OSCHelper::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& remote) {
  try {
    Dispatch(message, remote);
  } catch (const MessageError& e) {
    std::printf("error while parsing message: %s: %s\n", message.AddressPattern(), e.what());
  } catch (const osc::Exception& e) {
    std::printf("error while parsing message: %s: %s\n", message.AddressPattern(), e.what());
  } catch (const std::exception& e) {
    // A reply address no socket can reach ends this message, not the server.
    std::printf("error while parsing message: %s: %s\n", message.AddressPattern(), e.what());
  }
  std::fflush(stdout);
}

// ---- The command set ----

// One handler per address. Each reads and checks its arguments first: one
// missing or of the wrong type, one too many for a fixed form, an id out of
// range or a value that is no finite number ends the message before the
// handler acts.
struct OSCHelper::Commands {
  using Handler = void (*)(OSCHelper& self, const osc::ReceivedMessage& message);
  struct Entry {
    std::string_view address;
    Handler handler;
  };

  // "/ping ss": the server's own address and the product.
  static void Ping(OSCHelper& self, const osc::ReceivedMessage& message) {
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> addr >> path >> osc::EndMessage;
    char local[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
    {
      std::lock_guard<std::mutex> guard(self.m_socketLock);
      if (self.m_socket == nullptr) return;
      self.m_socket->LocalEndpointFor(Endpoint(addr)).AddressAndPortAsString(local);
    }
    const std::string own = std::string("osc.udp://") + local;
    SendReply(addr, path,
              [&](osc::OutboundPacketStream& p) { p << own.c_str() << veltrane::kProductText; });
  }

  // "/set if": a parameter in its own units.
  static void Set(OSCHelper& self, const osc::ReceivedMessage& message) {
    osc::int32 id = 0;
    float value = 0.0f;
    message.ArgumentStream() >> id >> value >> osc::EndMessage;
    self.m_plugin->SetParameter(CheckedId(id, "set"), CheckedValue(value), ParameterSource::kOsc);
  }

  // "/get iss": id and value.
  static void Get(OSCHelper& self, const osc::ReceivedMessage& message) {
    osc::int32 id = 0;
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> id >> addr >> path >> osc::EndMessage;
    const float current = self.m_plugin->GetParameterValue(CheckedId(id, "get"));
    SendReply(addr, path, [&](osc::OutboundPacketStream& p) { p << id << current; });
  }

  // "/getAll ss": id and value of every parameter, a packet each, in id order.
  static void GetAll(OSCHelper& self, const osc::ReceivedMessage& message) {
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> addr >> path >> osc::EndMessage;
    UdpTransmitSocket socket(Endpoint(addr));
    for (osc::int32 i = 0; i < kNumParams; ++i) {
      char buffer[kPacketBytes];
      osc::OutboundPacketStream p(buffer, sizeof buffer);
      p << osc::BeginBundle(1) << osc::BeginMessage(path) << i
        << self.m_plugin->GetParameterValue(i) << osc::EndMessage << osc::EndBundle;
      socket.Send(p.Data(), p.Size());
    }
  }

  // "/getAllRegistered": every subscriber hears its parameter's value now.
  static void GetAllRegistered(OSCHelper& self, const osc::ReceivedMessage& message) {
    message.ArgumentStream() >> osc::EndMessage;
    std::lock_guard<std::mutex> guard(self.m_registrationLock);
    for (const auto& [key, subscriber] : self.m_registrations) {
      self.SendNotification(subscriber.endpoint, subscriber.path, key,
                            self.m_plugin->GetParameterValue(key));
    }
  }

  // "/getNumParameters ss".
  static void GetNumParameters(OSCHelper&, const osc::ReceivedMessage& message) {
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> addr >> path >> osc::EndMessage;
    SendReply(addr, path, [](osc::OutboundPacketStream& p) { p << osc::int32{kNumParams}; });
  }

  // "/isParameterUsed iss": id and true or false.
  static void IsParameterUsed(OSCHelper& self, const osc::ReceivedMessage& message) {
    osc::int32 id = 0;
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> id >> addr >> path >> osc::EndMessage;
    const bool used = self.isParameterUsed(CheckedId(id, "isParameterUsed"));
    SendReply(addr, path, [&](osc::OutboundPacketStream& p) { p << id << used; });
  }

  // "/getInfo iss": id, minimum, maximum, default, name and unit.
  static void GetInfo(OSCHelper& self, const osc::ReceivedMessage& message) {
    osc::int32 id = 0;
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> id >> addr >> path >> osc::EndMessage;
    const ParamInfo& info = astParamInfos[CheckedId(id, "getInfo")];
    if (!self.isParameterUsed(id)) throw MessageError("parameter id is unused");
    SendReply(addr, path, [&](osc::OutboundPacketStream& p) {
      p << id << info.minimum << info.maximum << info.defaultValue << info.name
        << static_cast<osc::int32>(info.unit);
    });
  }

  // "/registerUpdate iss": the host's changes of id go to path at addr from
  // now on; the same subscriber twice is one.
  static void RegisterUpdate(OSCHelper& self, const osc::ReceivedMessage& message) {
    osc::int32 id = 0;
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> id >> addr >> path >> osc::EndMessage;
    CheckedId(id, "registerUpdate");
    const IpEndpointName endpoint = Endpoint(addr);
    std::lock_guard<std::mutex> guard(self.m_registrationLock);
    const auto [first, last] = self.m_registrations.equal_range(id);
    for (auto it = first; it != last; ++it) {
      if (it->second.endpoint == endpoint && it->second.path == path) return;
    }
    if (self.m_registrations.size() >= kMaxRegistrations) {
      throw MessageError("too many update registrations");
    }
    self.m_registrations.emplace_hint(last, id, Subscriber{endpoint, path});
    self.m_subscribed[id] = true;
  }

  // "/unregisterUpdate iss": the subscriber of id at addr and path, if any.
  static void UnregisterUpdate(OSCHelper& self, const osc::ReceivedMessage& message) {
    osc::int32 id = 0;
    const char* addr = nullptr;
    const char* path = nullptr;
    message.ArgumentStream() >> id >> addr >> path >> osc::EndMessage;
    CheckedId(id, "unregisterUpdate");
    const IpEndpointName endpoint = Endpoint(addr);
    std::lock_guard<std::mutex> guard(self.m_registrationLock);
    const auto [first, last] = self.m_registrations.equal_range(id);
    for (auto it = first; it != last; ++it) {
      if (it->second.endpoint == endpoint && it->second.path == path) {
        self.m_registrations.erase(it);
        break;
      }
    }
    if (self.m_registrations.count(id) == 0) self.m_subscribed[id] = false;
  }

  // "/exec s..." and "/call sss...": a script function, with the results
  // sent back for "/call".
  static void Exec(OSCHelper& self, const osc::ReceivedMessage& message) {
    self.CallScript(message, /*withReply=*/false);
  }
  static void Call(OSCHelper& self, const osc::ReceivedMessage& message) {
    self.CallScript(message, /*withReply=*/true);
  }

  // "/startNote if" and "/stopNote if": note and velocity (0..1) into the
  // scripts on the second channel.
  static void Note(OSCHelper& self, const osc::ReceivedMessage& message, bool on) {
    osc::int32 id = 0;
    float value = 0.0f;
    message.ArgumentStream() >> id >> value >> osc::EndMessage;
    if (self.m_scripts == nullptr) return;
    const auto note = static_cast<unsigned char>(id & 0xFF);
    const float scaled = std::clamp(127.0f * CheckedValue(value), -1.0e9f, 1.0e9f);
    const auto velocity = static_cast<unsigned char>(static_cast<int>(scaled) & 0xFF);
    if (on) {
      self.m_scripts->HandleNoteOn(1, note, velocity, 0);
    } else {
      self.m_scripts->HandleNoteOff(1, note, velocity, 0);
    }
  }
  static void StartNote(OSCHelper& self, const osc::ReceivedMessage& message) {
    Note(self, message, true);
  }
  static void StopNote(OSCHelper& self, const osc::ReceivedMessage& message) {
    Note(self, message, false);
  }

  // Sorted by address (byte order) for the binary search in Find.
  static constexpr Entry kTable[] = {
      {"/call", Call},
      {"/exec", Exec},
      {"/get", Get},
      {"/getAll", GetAll},
      {"/getAllRegistered", GetAllRegistered},
      {"/getInfo", GetInfo},
      {"/getNumParameters", GetNumParameters},
      {"/isParameterUsed", IsParameterUsed},
      {"/ping", Ping},
      {"/registerUpdate", RegisterUpdate},
      {"/set", Set},
      {"/startNote", StartNote},
      {"/stopNote", StopNote},
      {"/unregisterUpdate", UnregisterUpdate},
  };

  // The handler of exactly this address; null for any other.
  static Handler Find(std::string_view address) {
    const Entry* entry =
        std::lower_bound(std::begin(kTable), std::end(kTable), address,
                         [](const Entry& e, std::string_view a) { return e.address < a; });
    return entry != std::end(kTable) && entry->address == address ? entry->handler : nullptr;
  }
  static_assert(std::adjacent_find(std::begin(kTable), std::end(kTable),
                                   [](const Entry& a, const Entry& b) {
                                     return !(a.address < b.address);
                                   }) == std::end(kTable),
                "the command table is sorted by address, each address once");
};

void OSCHelper::Dispatch(const osc::ReceivedMessage& message, const IpEndpointName& remote) {
  // An address a script bound comes before the command of the same name.
  if (ApplyBindings(message)) return;
  const char* address = message.AddressPattern();
  if (const Commands::Handler handler = Commands::Find(address)) {
    handler(*this, message);
  } else {
    ProcessMessage(address, message, remote);
  }
}

void OSCHelper::CallScript(const osc::ReceivedMessage& message, bool withReply) {
  if (m_scripts == nullptr) throw MessageError("no Lua support from OSC");
  auto arg = message.ArgumentsBegin();
  const auto end = message.ArgumentsEnd();
  auto nextString = [&]() -> const char* {
    if (arg == end) throw osc::MissingArgumentException();
    return (arg++)->AsString();
  };
  const char* name = nextString();
  const char* addr = withReply ? nextString() : nullptr;
  const char* path = withReply ? nextString() : nullptr;

  // The reply is built under the script lock and sent after it: resolving
  // the reply address and sending must not hold up the audio thread, which
  // takes the same lock for the host's MIDI.
  char reply[kPacketBytes];
  size_t replySize = 0;
  {
    lua_State* L = m_scripts->LuaInit();
    std::lock_guard<PollingRecursiveLock> guard(m_scripts->ScriptLock());
    const int base = lua_gettop(L);
    // The standard libraries' own globals (dofile, loadstring, require, ...)
    // are not for the network: only the script API and the scripts' functions.
    if (m_scripts->IsStandardGlobal(name)) throw MessageError("failed to exec function");
    // Lua guarantees room for 20 values only: make room for the function, its
    // arguments (a datagram may carry thousands) and the results.
    int arguments = 0;
    for (auto a = arg; a != end; ++a) ++arguments;
    if (!lua_checkstack(L, 1 + arguments + kCallResults)) {
      throw MessageError("too many arguments to exec");
    }
    lua_getglobal(L, name);
    int count = 0;
    for (; arg != end; ++arg, ++count) {
      switch (arg->TypeTag()) {
        case osc::TRUE_TYPE_TAG:
        case osc::FALSE_TYPE_TAG:
          lua_pushboolean(L, arg->AsBool());
          break;
        case osc::NIL_TYPE_TAG:
          lua_pushnil(L);
          break;
        case osc::DOUBLE_TYPE_TAG:
          lua_pushnumber(L, arg->AsDouble());
          break;
        case osc::FLOAT_TYPE_TAG:
          lua_pushnumber(L, arg->AsFloat());
          break;
        case osc::INT64_TYPE_TAG:
          lua_pushnumber(L, static_cast<double>(arg->AsInt64()));
          break;
        case osc::INT32_TYPE_TAG:
          lua_pushnumber(L, arg->AsInt32());
          break;
        case osc::STRING_TYPE_TAG:
          lua_pushstring(L, arg->AsString());
          break;
        default:
          lua_settop(L, base);
          throw MessageError("unhandled argument type to exec");
      }
    }
    // The script's own error is not passed on; a call stopped at its time
    // budget is reported by the script host as well.
    if (m_scripts->Call(count, withReply ? kCallResults : 0, "call over OSC",
                        /*reportErrors=*/false) != 0) {
      lua_settop(L, base);
      throw MessageError("failed to exec function");
    }
    if (!withReply) return;
    try {
      replySize = BuildBundle(reply, path, [&](osc::OutboundPacketStream& p) {
        for (int i = 1; i <= kCallResults; ++i) {
          const int index = base + i;
          if (lua_isnil(L, index)) break;
          if (lua_type(L, index) == LUA_TNUMBER ||
              (lua_type(L, index) == LUA_TSTRING && lua_isnumber(L, index))) {
            p << static_cast<float>(lua_tonumber(L, index));
          } else if (lua_type(L, index) == LUA_TSTRING) {
            p << lua_tostring(L, index);
          } else {
            throw MessageError("unhandled argument type return from call");
          }
        }
      });
    } catch (...) {
      lua_settop(L, base);
      throw;
    }
    lua_settop(L, base);
  }
  UdpTransmitSocket socket(Endpoint(addr));
  socket.Send(reply, replySize);
}

// ---- Change notifications ----

bool OSCHelper::SetParamQueue::Write(int id, float value) {
  while (m_writing.test_and_set(std::memory_order_acquire)) {
  }
  const int write = m_write.load(std::memory_order_relaxed);
  const bool full = write == m_read.load(std::memory_order_acquire);
  if (!full) {
    m_slots[write] = Entry{id, value};
    m_write.store((write + 1) % kSlots, std::memory_order_release);
  }
  m_writing.clear(std::memory_order_release);
  return !full;
}

bool OSCHelper::SetParamQueue::Read(Entry& entry) {
  const int next = (m_read.load(std::memory_order_relaxed) + 1) % kSlots;
  if (next == m_write.load(std::memory_order_acquire)) return false;
  entry = m_slots[next];
  m_read.store(next, std::memory_order_release);
  return true;
}

void OSCHelper::NotifySetParam(int id, float value) {
  if (!IsValidParamId(id) || !m_subscribed[id].load(std::memory_order_relaxed) ||
      !m_notifying.load(std::memory_order_relaxed)) {
    return;
  }
  if (!m_queue.Write(id, value)) m_overflows.fetch_add(1, std::memory_order_relaxed);
  m_notifyEvent.Set(kWork);
}

size_t OSCHelper::RegistrationCount(int id) {
  std::lock_guard<std::mutex> guard(m_registrationLock);
  return m_registrations.count(id);
}

void OSCHelper::SendNotification(const IpEndpointName& endpoint, const std::string& path,
                                 int32_t id, float value) {
  try {
    SendBundle(endpoint, path.c_str(), [&](osc::OutboundPacketStream& p) { p << id << value; });
  } catch (const std::exception&) {
    // An unreachable subscriber misses this one; the others do not.
  }
}

bool OSCHelper::StartNotifier() {
  // What the last notification thread left in the queue is dropped, as
  // queued changes are when serving ends; this thread is the one reader now.
  SetParamQueue::Entry stale;
  while (m_queue.Read(stale)) {
  }
  m_notifying = true;
  try {
    m_notifyTask = std::thread([this] {
      platform::NameThisThread("veltrane notify");
      NotifyTaskMain();
    });
  } catch (const std::system_error& e) {
    std::printf("MPCreateTask returned %d\n", e.code().value());
    std::fflush(stdout);
    m_notifying = false;
    return false;
  }
  return true;
}

void OSCHelper::StopNotifier() {
  m_notifying = false;
  m_notifyEvent.Set(kQuit);
  if (m_notifyDone.Wait(kShutdownWait)) {
    m_notifyTask.join();
  } else {
    std::printf("OSC: DestroyTask timeout on shutdown\n");
    std::fflush(stdout);
    m_notifyTask.detach();
  }
}

void OSCHelper::NotifyTaskMain() {
  for (;;) {
    if (m_notifyEvent.Wait() & kQuit) break;
    std::lock_guard<std::mutex> guard(m_registrationLock);
    // Reported once the registrations are ours, before what is sent next: a
    // change dropped while they were held is reported before any change made
    // after it goes out.
    for (int dropped = m_overflows.exchange(0); dropped > 0; --dropped) {
      std::fputs("OSCHelper::SetParamQueue::Write() overflow\n", stderr);
    }
    SetParamQueue::Entry entry;
    while (m_queue.Read(entry)) {
      const auto [first, last] = m_registrations.equal_range(entry.id);
      for (auto it = first; it != last; ++it) {
        SendNotification(it->second.endpoint, it->second.path, entry.id, entry.value);
      }
    }
  }
  m_notifyDone.Signal();
}

// ---- Addresses the scripts bind to parameters ----

int OSCHelper::RegisterOSCPathForParameter(lua_State* L, bool normalized) {
  // Everything that can raise a script error comes first, before any C++
  // object that owns memory exists.
  const char* address = luaL_checkstring(L, 1);
  int ids[kMaxBound];
  int count = 0;
  if (lua_istable(L, 2)) {
    const int length = static_cast<int>(lua_objlen(L, 2));
    if (length > kMaxBound)
      return luaL_error(L, "too many parameters for one OSC path: %d", length);
    for (int i = 1; i <= length; ++i) {
      lua_rawgeti(L, 2, i);
      ids[count++] = LuaMIDIHelper::ParameterArgument(L, lua_gettop(L));
      lua_pop(L, 1);
    }
  } else {
    ids[count++] = LuaMIDIHelper::ParameterArgument(L, 2);
  }

  std::vector<RegisteredPathParam> binding;
  binding.reserve(count);
  for (int i = 0; i < count; ++i) {
    const ParamInfo& info = astParamInfos[ids[i]];
    binding.push_back(normalized
                          ? RegisteredPathParam{ids[i], info.minimum, info.maximum - info.minimum}
                          : RegisteredPathParam{ids[i], 0.0f, 1.0f});
  }
  std::lock_guard<std::mutex> guard(m_registrationLock);
  const auto existing = m_bindings.find(std::string_view(address));
  if (existing != m_bindings.end() && existing->second.size() != binding.size()) {
    LuaMIDIHelper::LuaError(L, "inconsistent sizes in RegisterOSCPathForParameter\n");
    return 0;
  }
  if (m_bindings.size() >= kMaxBindings) {
    LuaMIDIHelper::LuaError(L, "too many OSC paths bound in RegisterOSCPathForParameter\n");
    return 0;
  }
  m_bindings.emplace_hint(m_bindings.upper_bound(std::string_view(address)), address,
                          std::move(binding));
  return 0;
}

bool OSCHelper::ApplyBindings(const osc::ReceivedMessage& message) {
  std::lock_guard<std::mutex> guard(m_registrationLock);
  const auto [first, last] = m_bindings.equal_range(std::string_view(message.AddressPattern()));
  if (first == last) return false;
  const size_t count = first->second.size();
  float values[kMaxBound];
  osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
  for (size_t i = 0; i < count; ++i) {
    args >> values[i];
    CheckedValue(values[i]);
  }
  args >> osc::EndMessage;
  // All or nothing: a value that scales past the float range sets nothing.
  for (auto it = first; it != last; ++it) {
    for (size_t i = 0; i < count; ++i) {
      CheckedValue(it->second[i].scale * values[i] + it->second[i].offset);
    }
  }
  for (auto it = first; it != last; ++it) {
    for (size_t i = 0; i < count; ++i) {
      const RegisteredPathParam& p = it->second[i];
      m_plugin->SetParameter(p.id, p.scale * values[i] + p.offset, ParameterSource::kOsc);
    }
  }
  return true;
}

// ---- sendOSC for the scripts ----

int OSCHelper::LuaSendOSC(lua_State* L) {
  const int n = lua_gettop(L);
  const char* destination = luaL_checkstring(L, 1);
  const char* address = luaL_checkstring(L, 2);
  const char* types = nullptr;
  int table = 0;
  if (n == 3) {
    luaL_checktype(L, 3, LUA_TTABLE);
    table = 3;
  } else if (n == 4) {
    types = luaL_checkstring(L, 3);
    luaL_checktype(L, 4, LUA_TTABLE);
    table = 4;
  }
  const int length = table != 0 ? static_cast<int>(lua_objlen(L, table)) : 0;
  if (types != nullptr && static_cast<int>(std::strlen(types)) != length) {
    return luaL_error(L, "format string length mismatch in sendOSC");
  }
  char buffer[kPacketBytes];
  bool failed = false;
  char error[256] = "";
  // No C++ object with a destructor may be alive when luaL_error unwinds, so
  // the packet is built and sent in a scope of its own first.
  {
    try {
      osc::OutboundPacketStream p(buffer, sizeof buffer);
      p << osc::BeginBundle(1) << osc::BeginMessage(address);
      for (int i = 1; i <= length && !failed; ++i) {
        lua_rawgeti(L, table, i);
        if (lua_isnil(L, -1)) {
          p << osc::OscNil;
        } else if (lua_isnumber(L, -1)) {
          if (types != nullptr && types[i - 1] == 'i') {
            p << static_cast<osc::int32>(lua_tointeger(L, -1));
          } else {
            p << static_cast<float>(lua_tonumber(L, -1));
          }
        } else if (lua_type(L, -1) == LUA_TSTRING) {
          p << lua_tostring(L, -1);
        } else {
          failed = true;
          std::snprintf(error, sizeof error, "unhandled argument type return from call");
        }
        lua_pop(L, 1);
      }
      if (!failed) {
        p << osc::EndMessage << osc::EndBundle;
        UdpTransmitSocket socket(Endpoint(destination));
        socket.Send(p.Data(), p.Size());
      }
    } catch (const std::exception& e) {
      failed = true;
      std::snprintf(error, sizeof error, "%s", e.what());
    }
  }
  if (failed) return luaL_error(L, "%s", error);
  return 0;
}

}  // namespace OD
