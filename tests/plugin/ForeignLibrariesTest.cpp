// Both plug-ins in a host that carries its own Lua and oscpack and exports
// them to the whole process, as Ardour does with its Lua: a library exporting
// their functions by name, each aborting when called, is loaded into the
// global scope before the plug-ins (as LD_PRELOAD would). The plug-ins must
// keep to their own copies through everything that runs scripts or OSC:
// construction (the default script and a user script), MIDI, OSC, audio and
// closing.
//
// This program links neither library itself; it has a main of its own.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/vsthost/PluginHost.h"
#include "tests/support/OscTestPort.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOscPortOffset = 73;
constexpr int kMasterFeedback = 12;
constexpr int kPitch = 14;
constexpr int kDryLevel = 21;

using osctest::BasePort;

std::string PluginDir() {
  const char* dir = std::getenv("VELTRANE_VST_DIR");
  return dir != nullptr ? dir : VELTRANE_BUILD_VST_DIR;
}

// One OSC message to the loopback port: "/exec" "remember" value.
void SendExec(int port, float value) {
  std::string packet("/exec\0\0\0,sf\0remember\0\0\0\0", 24);
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  bits = htonl(bits);
  packet.append(reinterpret_cast<const char*>(&bits), 4);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

struct Build {
  const char* file;
  int channels;
};

class ForeignLibraries : public ::testing::TestWithParam<Build> {};

TEST_P(ForeignLibraries, PluginsKeepToTheirOwnCopies) {
  const Build& b = GetParam();
  std::string error;
  auto host = vsthost::PluginHost::Load(PluginDir() + "/" + b.file, &error);
  ASSERT_NE(host, nullptr) << error;

  // Audio: a click comes back about a second later (the default delay; the
  // heads are still gliding into place from where they start).
  host->SetSampleRate(44100);
  host->SetBlockSize(512);
  host->Resume();
  std::vector<std::vector<float>> in(b.channels, std::vector<float>(66150, 0.0f));
  std::vector<std::vector<float>> out(b.channels, std::vector<float>(66150, 0.0f));
  in[0][0] = in[1][0] = 1.0f;
  host->ProcessBuffers(in, out, 512);
  float echo = 0.0f;
  for (size_t i = 0; i < out[0].size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[0][i])) << i;
    if (i > 44100 - 1000 && i < 44100 + 1000) echo = std::max(echo, std::fabs(out[0][i]));
  }
  EXPECT_GT(echo, 0.1f);
  host->Suspend();

  // The default script maps controller 13 to "Master feedback"; the user's
  // script maps controller 40 to "Pitch".
  host->SendMidi({{0, {0xB0, 13, 127}}, {0, {0xB0, 40, 50}}});
  EXPECT_EQ(host->ParameterDisplay(kMasterFeedback), "100.0");
  EXPECT_EQ(host->ParameterDisplay(kPitch), "5.000");
  host->SendMidi({{0, {0xB0, 40, 0}}});

  // A script function called over OSC, on the server's thread.
  host->SetParameter(kOscPortOffset, 0.07f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (host->ParameterDisplay(kDryLevel) != "0.250" &&
         std::chrono::steady_clock::now() < deadline) {
    SendExec(BasePort() + 7, 0.25f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(host->ParameterDisplay(kDryLevel), "0.250");

  host.reset();
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, ForeignLibraries,
                         ::testing::Values(Build{"Veltrane.so", 2}, Build{"Veltrane Fx Loop.so", 6}),
                         [](const auto& info) {
                           return std::string(info.param.channels == 2 ? "Veltrane" : "FxLoop");
                         });

// Empty preference and data folders of this process's own, with a user script.
fs::path PrepareFolders() {
  const fs::path root = fs::temp_directory_path() / ("veltrane-foreign-libraries-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "config/Odrisk");
  fs::create_directories(root / "data/Odrisk/Veltrane/Scripts");
  fs::create_directories(root / "machine");
  std::ofstream(root / "config/Odrisk/Veltrane.json")
      << "{\"OSC Base Port\": " << BasePort() << ", \"MIDI output\": 0}\n";
  std::ofstream(root / "data/Odrisk/Veltrane/Scripts/user.lua")
      << "requestCC(40, function(c, n, v) setParameter('Pitch', v / 10) end)\n"
         "function remember(x) setParameter('Dry Level', x) end\n";
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("VELTRANE_MACHINE_DATA_HOME", (root / "machine").c_str(), 1);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  void* foreign = dlopen(VELTRANE_FOREIGN_LIBRARIES, RTLD_NOW | RTLD_GLOBAL);
  if (foreign == nullptr || dlsym(RTLD_DEFAULT, "lua_next") == nullptr ||
      dlsym(RTLD_DEFAULT, "_ZN9UdpSocket4SendEPKcm") == nullptr) {
    std::fprintf(stderr, "cannot put the foreign libraries into the global scope: %s\n",
                 dlerror());
    return 1;
  }
  const fs::path folders = PrepareFolders();
  const int result = RUN_ALL_TESTS();
  fs::remove_all(folders);
  return result;
}
