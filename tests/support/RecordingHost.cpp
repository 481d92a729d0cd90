/*
 * Routes each host callback to the RecordingHost that created the calling effect. While Create
 * constructs an effect, a thread-local pointer names the host, because the effect can call back
 * before its AEffect is registered. After construction, a spin-locked global map from AEffect to
 * host takes over. Answer records automation and edit gestures, counts requests and serves time
 * info from the optional transport. The rest of the file holds SendMidi, the scoped environment
 * and temporary-folder helpers, and the text probe of HostedEffect.
 */
#include "tests/support/RecordingHost.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/Sync.h"

void SendMidi(AEffect* effect, const std::vector<Midi>& messages) {
  std::vector<VstMidiEvent> events(messages.size());
  // The block holds the VstEvents header plus one pointer per message, so list->events[i] stays
  // inside it for any count. Both vectors must outlive the dispatcher call that reads them.
  std::vector<char> block(sizeof(VstEvents) + messages.size() * sizeof(VstEvent*));
  auto* list = reinterpret_cast<VstEvents*>(block.data());
  list->numEvents = static_cast<VstInt32>(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    // Zeroing first leaves every field not set below, deltaFrames among them, at zero.
    events[i] = VstMidiEvent{};
    events[i].type = kVstMidiType;
    events[i].byteSize = sizeof(VstMidiEvent);
    events[i].midiData[0] = static_cast<char>(messages[i].status);
    events[i].midiData[1] = static_cast<char>(messages[i].data1);
    events[i].midiData[2] = static_cast<char>(messages[i].data2);
    list->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
  }
  effect->dispatcher(effect, effProcessEvents, 0, 0, list, 0.0f);
}

thread_local RecordingHost* RecordingHost::tl_constructing = nullptr;

namespace {
platform::SpinLock g_hostsLock;  // no pthread lock: tests count those
std::map<AEffect*, RecordingHost*> g_hosts;
}  // namespace

void RecordingHost::Register(AEffect* effect) {
  std::lock_guard<platform::SpinLock> guard(g_hostsLock);
  g_hosts[effect] = this;
}

RecordingHost::~RecordingHost() {
  std::lock_guard<platform::SpinLock> guard(g_hostsLock);
  // Removes every entry that points at this host, which covers each effect it created.
  std::erase_if(g_hosts, [this](const auto& entry) { return entry.second == this; });
}

RecordingHost* RecordingHost::Find(AEffect* effect) {
  std::lock_guard<platform::SpinLock> guard(g_hostsLock);
  auto it = g_hosts.find(effect);
  return it != g_hosts.end() ? it->second : nullptr;
}

VstIntPtr RecordingHost::Callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt) {
  // The constructing pointer is checked first, because an effect still under construction has no
  // map entry yet.
  RecordingHost* host = tl_constructing != nullptr ? tl_constructing : Find(effect);
  // With no host found, only the version query gets a non-zero answer.
  if (host == nullptr) return opcode == audioMasterVersion ? 2400 : 0;
  return host->Answer(opcode, index, value, ptr, opt);
}

VstIntPtr RecordingHost::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
  switch (opcode) {
    case audioMasterVersion:
      return versionAnswer;
    case audioMasterAutomate:
      automations.push_back({index, opt});
      editLog.push_back("automate " + std::to_string(index));
      return 1;
    case audioMasterWantMidi:
      ++wantMidiCount;
      return 1;
    case audioMasterGetTime:
      ++getTimeCount;
      // When there is no transport, or answerTime is false, the effect receives a null time
      // pointer.
      if (!transport || !transport->answerTime) return 0;
      // The answer is copied into a member, so the returned pointer stays valid after the call
      // until the next time request on this host.
      m_timeInfo = transport->ToTimeInfo();
      return reinterpret_cast<VstIntPtr>(&m_timeInfo);
    case audioMasterGetCurrentProcessLevel:
      return processLevel;
    case audioMasterUpdateDisplay:
      ++updateDisplayCount;
      return 1;
    case audioMasterBeginEdit:
      beginEdits.push_back(index);
      editLog.push_back("begin " + std::to_string(index));
      return 1;
    case audioMasterEndEdit:
      endEdits.push_back(index);
      editLog.push_back("end " + std::to_string(index));
      return 1;
    default:
      return 0;
  }
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : m_name(name) {
  const char* previous = std::getenv(name);
  // The previous value is kept so the destructor can restore it; a missing variable is unset again
  // instead.
  m_hadPrevious = previous != nullptr;
  if (m_hadPrevious) m_previous = previous;
  setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (m_hadPrevious) {
    setenv(m_name.c_str(), m_previous.c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

namespace {
std::string MakeTempDir(const char* prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  return mkdtemp(pattern.data());
}
}  // namespace

ScopedConfigHome::ScopedConfigHome()
    : m_dir(MakeTempDir("veltrane-config-")), m_env("XDG_CONFIG_HOME", m_dir) {}

ScopedConfigHome::~ScopedConfigHome() {
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

ScopedDataHomes::ScopedDataHomes()
    : m_user(MakeTempDir("veltrane-data-")),
      m_machine(MakeTempDir("veltrane-machine-")),
      m_userEnv("XDG_DATA_HOME", m_user),
      m_machineEnv("VELTRANE_MACHINE_DATA_HOME", m_machine) {}

ScopedDataHomes::~ScopedDataHomes() {
  std::error_code ec;
  std::filesystem::remove_all(m_user, ec);
  std::filesystem::remove_all(m_machine, ec);
}

void ScopedDataHomes::AddScript(platform::Domain domain, const std::string& name,
                                const std::string& text) const {
  // Scripts go under the chosen domain's folder, which is created first so the stream can open.
  const std::string folder =
      (domain == platform::Domain::User ? m_user : m_machine) + "/Odrisk/Veltrane/Scripts";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + name, std::ios::binary) << text;
}

void ScopedConfigHome::WritePreferenceFile(const std::string& text) const {
  std::filesystem::create_directories(m_dir + "/Odrisk");
  std::ofstream(PreferenceFile(), std::ios::binary) << text;
}

std::string HostedEffect::Text(VstInt32 opcode, VstInt32 index) {
  char text[64];
  // The 'x' fill, with a terminator in the last byte, shows an answer the effect never wrote as 63
  // 'x's. It also caps an unterminated answer at 63 characters.
  std::memset(text, 'x', sizeof text);
  text[sizeof text - 1] = '\0';
  Dispatch(opcode, index, 0, text);
  return text;
}
