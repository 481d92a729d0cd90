// The preference store and the globals read from it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/PreferenceStore.h"
#include "shell/Preferences.h"
#include "tests/support/RecordingHost.h"

namespace {

std::string ReadFile(const std::string& path) {
  // The file is read as raw bytes, so tests can compare the stored text exactly.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Preferences : public ::testing::Test {
 protected:
  // Each test gets its own ScopedConfigHome, through which it writes and locates the preference
  // file.
  ScopedConfigHome config;
};

TEST_F(Preferences, EmptyStoreGivesTheDefaults) {
  // The globals are first set away from their defaults so the checks prove the read overwrote each
  // one: port 7000, MIDI output on, the other flags off.
  g_OSCBasePort = 1;
  g_midiOutput = false;
  g_midiRxAll = g_roundedTempos = g_legacyFilter = g_ignoreReset = true;
  ReadPreferenceGlobals();
  EXPECT_EQ(g_OSCBasePort.load(), 7000);
  EXPECT_TRUE(g_midiOutput.load());
  EXPECT_FALSE(g_midiRxAll.load());
  EXPECT_FALSE(g_roundedTempos.load());
  EXPECT_FALSE(g_legacyFilter.load());
  EXPECT_FALSE(g_ignoreReset.load());
  std::string skin = "";
  GetPrefString(kPrefSkin, skin);
  EXPECT_EQ(skin, "");
  // GetPrefInt returns the caller's default for a missing key, whatever that default is.
  EXPECT_EQ(GetPrefInt(kPrefEnableEyeCandy, 1), 1);
  EXPECT_EQ(GetPrefInt(kPrefEnableConstantRedraw, 1), 1);
  EXPECT_EQ(GetPrefInt(kPrefEnableFloatingTooltip, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(config.PreferenceFile()));  // reading writes nothing
}

TEST_F(Preferences, StoredValuesOfEveryKind) {
  config.WritePreferenceFile(R"({
    "OSC Base Port": 9000.7, "MIDI output": 0, "MIDI receive option": 1,
    "Rounded tempos": 2, "Legacy Filter": true, "Ignore Reset": 1,
    "Skin": "Dark Tape", "Huge": 1e30, "Tiny": -1e30
  })");
  // The fractional port is cut to 9000, a non-zero number or true turns a flag on, and numbers
  // beyond the 32-bit range are held to its ends; the lower end is written as -2147483647 - 1
  // because 2147483648 does not fit an int.
  ReadPreferenceGlobals();
  EXPECT_EQ(g_OSCBasePort.load(), 9000);
  EXPECT_FALSE(g_midiOutput.load());
  EXPECT_TRUE(g_midiRxAll.load());
  EXPECT_TRUE(g_roundedTempos.load());  // any non-zero number is on
  EXPECT_TRUE(g_legacyFilter.load());
  EXPECT_TRUE(g_ignoreReset.load());
  std::string skin;
  GetPrefString(kPrefSkin, skin);
  EXPECT_EQ(skin, "Dark Tape");
  EXPECT_EQ(GetPrefInt("Huge", 0), 2147483647);
  EXPECT_EQ(GetPrefInt("Tiny", 0), -2147483647 - 1);
}

TEST_F(Preferences, WrongKindsReadAsDefaults) {
  config.WritePreferenceFile(R"({"OSC Base Port": "8000", "Skin": 5, "MIDI output": null})");
  // A value of the wrong JSON kind, whether a string for a number, a number for a string or null,
  // reads as the caller's default.
  EXPECT_EQ(GetPrefInt(kPrefOscBasePort, 7000), 7000);
  EXPECT_EQ(GetPrefInt(kPrefMidiOutput, 1), 1);
  std::string skin = "default";
  GetPrefString(kPrefSkin, skin);
  EXPECT_EQ(skin, "default");
}

TEST_F(Preferences, LongStringsAreCutTo1023Bytes) {
  // 5000 bytes go in and 1023 come back.
  SetPrefString(kPrefSkin, std::string(5000, 's'));
  std::string skin;
  GetPrefString(kPrefSkin, skin);
  EXPECT_EQ(skin.size(), 1023u);
}

TEST_F(Preferences, WritesKeepOtherKeysAndTheNumberStringDistinction) {
  SetPrefInt(kPrefOscBasePort, 8000);
  SetPrefString(kPrefSkin, "Chrome");
  SetPrefInt(kPrefMidiOutput, 0);
  EXPECT_EQ(GetPrefInt(kPrefOscBasePort, 7000), 8000);
  EXPECT_EQ(GetPrefInt(kPrefMidiOutput, 1), 0);
  EXPECT_EQ(GetPrefInt(kPrefSkin, 42), 42);  // a string is not a number
  std::string port = "none";
  GetPrefString(kPrefOscBasePort, port);  // and a number is not a string
  EXPECT_EQ(port, "none");
  const std::string text = ReadFile(config.PreferenceFile());
  // The port must be stored as a bare JSON number rather than a string, which this text search
  // checks.
  EXPECT_NE(text.find("\"OSC Base Port\": 8000"), std::string::npos) << text;
}

TEST_F(Preferences, CorruptFileReadsAsDefaultsAndIsKeptOnWrite) {
  const std::string corrupt = "{\"OSC Base Port\": 8000, oops";
  config.WritePreferenceFile(corrupt);
  // The corrupt file reads as if it held nothing, so the port falls back to 7000, and the file is
  // left untouched.
  ReadPreferenceGlobals();
  EXPECT_EQ(g_OSCBasePort.load(), 7000);
  EXPECT_EQ(ReadFile(config.PreferenceFile()), corrupt);  // reading changed nothing

  testing::internal::CaptureStderr();
  // The first write moves the unparseable file aside to the .corrupt name, reports its path on
  // stderr, then stores the new key in a fresh file.
  SetPrefInt(kPrefMidiOutput, 0);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find(config.PreferenceFile()), std::string::npos) << message;
  EXPECT_EQ(ReadFile(config.PreferenceFile() + ".corrupt"), corrupt);
  EXPECT_EQ(GetPrefInt(kPrefMidiOutput, 1), 0);
}

TEST_F(Preferences, NonObjectFileIsCorruptToo) {
  // A top-level array is treated like unparseable text.
  config.WritePreferenceFile("[1, 2, 3]");
  EXPECT_EQ(GetPrefInt(kPrefOscBasePort, 7000), 7000);
}

TEST_F(Preferences, UnreadableStoreIsNeverReplaced) {
  // A folder where the file should be: it can be neither read nor replaced.
  std::filesystem::create_directories(config.PreferenceFile());
  std::ofstream(config.PreferenceFile() + "/keep") << "user data";
  EXPECT_EQ(GetPrefInt(kPrefOscBasePort, 7000), 7000);
  testing::internal::CaptureStderr();
  // The write cannot replace a folder; it is reported on stderr with the key's name, and the
  // folder's contents stay as they were.
  SetPrefInt(kPrefOscBasePort, 9000);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("OSC Base Port"), std::string::npos) << message;
  EXPECT_EQ(ReadFile(config.PreferenceFile() + "/keep"), "user data");
}

// "OSC Base Port" must leave room for every offset (1-100) below 65536.
TEST_F(Preferences, OscBasePortOutsideTheUdpRangeReadsAsTheDefault) {
  struct Case {
    const char* stored;
    int32_t read;
    bool reported;
  };
  // 65435 is the highest base because 65435 + 100 = 65535, while 65436 would put offset 100 at
  // 65536. Reported values are printed as stored, except 1e300, the only reported case starting
  // with '1', which prints as 1e+300. Fractions such as 8000.7 are cut, not reported.
  const Case cases[] = {
      {"8000", 8000, false},      {"0", 0, false},         {"65435", 65435, false},
      {"8000.7", 8000, false},    {"-4", 7000, true},      {"65436", 7000, true},
      {"70000", 7000, true},      {"2147483647", 7000, true}, {"1e300", 7000, true},
      {"\"9000\"", 7000, false},  // not a number: the default, as for a missing key
  };
  for (const Case& c : cases) {
    config.WritePreferenceFile(std::string("{\"OSC Base Port\": ") + c.stored + "}");
    testing::internal::CaptureStderr();
    ReadPreferenceGlobals();
    ReadPreferenceGlobals();  // a second instance: reported once only
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_OSCBasePort.load(), c.read) << c.stored;
    if (c.reported) {
      EXPECT_EQ(message, "Veltrane: preferences file '" + config.PreferenceFile() +
                             "': \"OSC Base Port\" is " + (c.stored[0] == '1' ? "1e+300" : c.stored) +
                             "; it must be from 0 to 65435, so 7000 is used\n")
          << c.stored;
    } else {
      EXPECT_EQ(message, "") << c.stored;
    }
  }
}

// "Keep Tape Minutes" is read from the file at each call: whole minutes up
// to 600, and the default (5) for whatever is not a number of minutes.
TEST_F(Preferences, KeepTapeMinutesReadsTheStoreAtEachCall) {
  EXPECT_EQ(KeepTapeMinutes(), 5) << "empty store";
  struct Case {
    const char* stored;  // the JSON value; null: the key is missing
    int32_t read;
  };
  // Minutes are cut to whole numbers (7.9 gives 7) and held to 600 at the top (601 and 1e300);
  // negatives, strings and null read as 5, and true counts as 1.
  const Case cases[] = {
      {"7", 7},    {"0", 0},    {"600", 600}, {"601", 600},  {"1e300", 600},
      {"7.9", 7},  {"-1", 5},   {"-0.5", 5},  {"\"12\"", 5}, {"\"abc\"", 5},
      {"null", 5}, {"true", 1}, {nullptr, 5},
  };
  for (const Case& c : cases) {
    config.WritePreferenceFile(c.stored == nullptr
                                   ? std::string("{\"Skin\": \"x\"}")
                                   : std::string("{\"Keep Tape Minutes\": ") + c.stored + "}");
    EXPECT_EQ(KeepTapeMinutes(), c.read) << (c.stored != nullptr ? c.stored : "missing");
  }
  // Another process's write counts at the next call.
  const pid_t child = fork();
  if (child == 0) {
    // The child writes 42 and exits; the parent's next call must see it, so the value is not
    // cached between calls.
    SetPrefInt(kPrefKeepTapeMinutes, 42);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(KeepTapeMinutes(), 42);
}

// Writers in several threads and several processes at once, each key written
// by one of them: every key is there at the end, nothing is reported corrupt
// and no temporary file is left.
TEST(PreferencesThreaded, ConcurrentWritersKeepEveryKey) {
  ScopedConfigHome config;
  // 3 processes and 6 threads each write 20 keys under their own prefix, 180 keys in all.
  constexpr int kProcesses = 3, kThreads = 6, kKeys = 20;
  auto writeKeys = [](const std::string& prefix) {
    for (int k = 0; k < kKeys; ++k) SetPrefInt((prefix + std::to_string(k)).c_str(), k);
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      writeKeys("process " + std::to_string(p) + " key ");
      // _exit leaves out the child's atexit handlers and static destructors, so the test
      // framework's teardown runs only in the parent.
      _exit(0);
    }
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(writeKeys, "thread " + std::to_string(t) + " key ");
  }
  for (std::thread& t : threads) t.join();
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int k = 0; k < kKeys; ++k) {
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(GetPrefInt(("thread " + std::to_string(t) + " key " + std::to_string(k)).c_str(), -1), k);
    }
    for (int p = 0; p < kProcesses; ++p) {
      EXPECT_EQ(GetPrefInt(("process " + std::to_string(p) + " key " + std::to_string(k)).c_str(), -1), k);
    }
  }
  const std::filesystem::path folder = std::filesystem::path(config.PreferenceFile()).parent_path();
  // Only the store and its lock file may remain in the folder afterwards.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "Veltrane.json" || name == "Veltrane.json.lock") << name;
  }
}

TEST(PreferenceStorePath, FollowsXdgConfigHome) {
  ScopedConfigHome config;
  // DefaultPath must resolve to the same file the fixture points at.
  EXPECT_EQ(platform::PreferenceStore::DefaultPath(), config.PreferenceFile());
}

// The XDG rules ignore a relative XDG_CONFIG_HOME: settings must not depend on
// the folder the host was started from.
TEST(PreferenceStorePath, IgnoresARelativeXdgConfigHome) {
  ScopedEnvironment home("HOME", "/home/musician");
  // Relative values and the empty value alike must fall back to the .config folder under HOME.
  for (const char* relative : {"config", "./config", "../elsewhere", ""}) {
    ScopedEnvironment config("XDG_CONFIG_HOME", relative);
    EXPECT_EQ(platform::PreferenceStore::DefaultPath(),
              "/home/musician/.config/Odrisk/Veltrane.json")
        << relative;
  }
}

}  // namespace
