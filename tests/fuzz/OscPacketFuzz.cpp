// Arbitrary packets into the OSC dispatcher of a live instance, with the
// default MIDI script loaded and a binding of its own, as the network would
// deliver them to the server thread. Every packet the grammar check lets
// through is first read whole by oscpack: should oscpack refuse one, the
// check and oscpack disagree about the grammar, and the target aborts.
//
// Seeds: tests/fuzz/corpus (written by make_seeds.py, plus what fuzzing found).
//
// Every host name resolves to the loopback address here, so replies and
// notifications to whatever address a packet names stay on this machine
// and no name is ever looked up on the network.
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "osc/OSCHelper.h"
#include "osc/OscPacketCheck.h"
#include "oscpack/osc/OscReceivedElements.h"
#include "tests/support/OscReadWhole.h"
#include "oscpack/ip/IpEndpointName.h"
#include "shell/OdrkCrossDelay.h"
#include "tests/fuzz/FuzzInstance.h"
#include "shell/VTLuaMIDIHelper.h"

namespace {

struct Loopback {
  addrinfo info;
  sockaddr_in address;
};

}  // namespace

extern "C" int getaddrinfo(const char*, const char*, const addrinfo* hints, addrinfo** result) {
  auto* found = static_cast<Loopback*>(calloc(1, sizeof(Loopback)));
  found->address.sin_family = AF_INET;
  found->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  found->info.ai_family = AF_INET;
  found->info.ai_socktype = hints != nullptr ? hints->ai_socktype : SOCK_DGRAM;
  found->info.ai_addrlen = sizeof(sockaddr_in);
  found->info.ai_addr = reinterpret_cast<sockaddr*>(&found->address);
  *result = &found->info;
  return 0;
}

extern "C" void freeaddrinfo(addrinfo* found) {
  free(found);  // the Loopback it starts
}

namespace {
OdrkCrossDelay* g_effect = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_effect = fuzzing::MakeInstance();
  // Packets reach the listener from this thread only: the server is never
  // started. Otherwise every input that sets "OSC Port Offset" (by /set, a
  // bound address or a script) starts or ends the server and notification
  // threads, some hundred threads a second, and clang 14's LeakSanitizer
  // keeps the id of every thread that ever ended: once the system hands one
  // of those ids to a new server thread, the leak check skips that live
  // thread and reports what only its stack holds (the receive loop's buffer
  // and timer list, 4,122 bytes) as leaked.
  g_effect->Osc()->DestroyTask();
  lua_State* L = g_effect->ScriptHost()->LuaInit();
  luaL_dostring(L,
                "registerOSCPathForParameter('/xy', {4, 6})\n"
                "registerOSCPathForParameterNormalized('/fader', 'Dry Level')\n"
                "function remember(x) remembered = x end\n"
                "function give() return 1, 'a', 2 end\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // more than a UDP datagram the server reads
  const char* packet = reinterpret_cast<const char*>(data);
  if (!OD::CheckOscPacket(packet, size)) {
    try {
      osc_test::ReadWhole(packet, size);
    } catch (const osc::Exception& e) {
      std::fprintf(stderr, "oscpack refuses a packet the grammar check accepts: %s\n", e.what());
      abort();
    }
  }
  // The listener's own entry point, as the receive loop calls it.
  osc::OscPacketListener& listener = *g_effect->Osc();
  listener.ProcessPacket(reinterpret_cast<const char*>(data), static_cast<int>(size),
                         IpEndpointName(IpEndpointName::ANY_ADDRESS, 9));
  return 0;
}
