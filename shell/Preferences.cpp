/*
 * Defines the process-wide preference globals and reads them from the platform preference store,
 * which is opened afresh on every call. Integer reads clamp stored numbers to the int32 range and
 * truncate them. ReadPreferenceGlobals fills all the switches at once and range-checks the OSC
 * base port. A rejected port is reported on standard error only when its message differs from the
 * last one reported.
 */
#include "shell/Preferences.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

#include "platform/PreferenceStore.h"

std::atomic<bool> g_midiRxAll{false};
std::atomic<bool> g_midiOutput{true};
std::atomic<bool> g_roundedTempos{false};
std::atomic<bool> g_legacyFilter{false};
std::atomic<int32_t> g_OSCBasePort{kDefaultOscBasePort};
std::atomic<bool> g_ignoreReset{false};

namespace {
// The store is found again at every call, so a changed XDG_CONFIG_HOME counts.
platform::PreferenceStore Store() {
  return platform::PreferenceStore();
}
}  // namespace

int32_t GetPrefInt(const char* key, int32_t defaultValue) {
  const std::optional<double> number = Store().GetNumber(key);
  if (!number) return defaultValue;
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  // Clamping before the cast keeps every number convertible. For example, 3e10 gives 2147483647
  // and -2.7 gives -2. A NaN makes fmax return kMin, so it reads as the int32 minimum.
  return static_cast<int32_t>(std::trunc(std::fmin(std::fmax(*number, kMin), kMax)));
}

void SetPrefInt(const char* key, int32_t value) {
  Store().SetNumber(key, value);
}

void GetPrefString(const char* key, std::string& text) {
  std::optional<std::string> value = Store().GetString(key);
  if (!value) return;
  // Longer strings are cut by byte count, so a multibyte character at the limit can be split.
  if (value->size() > static_cast<size_t>(kPrefStringMaxBytes)) value->resize(kPrefStringMaxBytes);
  text = std::move(*value);
}

void SetPrefString(const char* key, const std::string& value) {
  Store().SetString(key, value);
}

int32_t KeepTapeMinutes() {
  const std::optional<double> minutes = Store().GetNumber(kPrefKeepTapeMinutes);
  // Written so that a NaN is no number either.
  if (!minutes || !(*minutes >= 0.0)) return kDefaultKeepTapeMinutes;
  // For example, 600.5 gives 600 and 12.9 gives 12.
  if (*minutes >= kMaxKeepTapeMinutes) return kMaxKeepTapeMinutes;
  return static_cast<int32_t>(std::trunc(*minutes));
}

namespace {

// A number outside [minimum, maximum] gives defaultValue, and is reported on
// standard error, naming the file and the key, the first time it is seen (every
// new instance reads the globals again).
int32_t GetPrefIntInRange(const char* key, int32_t defaultValue, int32_t minimum,
                          int32_t maximum) {
  const platform::PreferenceStore store = Store();
  const std::optional<double> number = store.GetNumber(key);
  if (!number) return defaultValue;
  // A NaN fails both comparisons, so it takes the reporting path and yields defaultValue.
  if (*number >= minimum && *number <= maximum) return static_cast<int32_t>(std::trunc(*number));
  static std::mutex lock;
  static std::string reported;
  // The whole message is compared, not just the key, so a different value or file is reported
  // again while a repeat of the same message stays silent.
  char text[512];
  std::snprintf(text, sizeof text,
                "Veltrane: preferences file '%s': \"%s\" is %.15g; it must be from %d to %d, so %d "
                "is used\n",
                store.path().c_str(), key, *number, minimum, maximum, defaultValue);
  // Formatting happens before the lock; only the compare and the print are serialized across
  // threads.
  const std::lock_guard<std::mutex> guard(lock);
  if (reported != text) {
    reported = text;
    std::fputs(text, stderr);
  }
  return defaultValue;
}

}  // namespace

void ReadPreferenceGlobals() {
  // Each switch treats any nonzero stored number as true, and each default passed here matches the
  // global's initializer.
  g_midiRxAll = GetPrefInt(kPrefMidiReceiveOption, 0) != 0;
  g_midiOutput = GetPrefInt(kPrefMidiOutput, 1) != 0;
  g_roundedTempos = GetPrefInt(kPrefRoundedTempos, 0) != 0;
  g_legacyFilter = GetPrefInt(kPrefLegacyFilter, 0) != 0;
  g_OSCBasePort = GetPrefIntInRange(kPrefOscBasePort, kDefaultOscBasePort, kMinOscBasePort,
                                    kMaxOscBasePort);
  g_ignoreReset = GetPrefInt(kPrefIgnoreReset, 0) != 0;
}
