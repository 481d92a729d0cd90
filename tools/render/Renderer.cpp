/*
 * Runs an audio source through a VST plug-in and writes the result as a WAV file with libsndfile,
 * and can also draw the render, capture the editor or save the plug-in's state. ParseCommandLine
 * fills RenderOptions, and every action starts from OpenConfiguredPlugin, which loads the plug-in
 * and then applies the rate, block size and tempo, a loaded state, a program and the --set values,
 * in that order. Render pulls blocks from a Source (a sound file or the demo phrase), pads them
 * with a silent tail, runs them through ProcessReplacing and interleaves up to two outputs into
 * the WAV. While drawing it also feeds each block and the tape heads to a RenderTrace. The
 * picture, the screenshot and the state file are each opened or checked before any audio is
 * processed, so a place that cannot be written stops the run early.
 */
#include "tools/render/Renderer.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

#include "engine/DataToGui.h"
#include "shell/OdrkAuBase.h"
#include "engine/ParamTable.h"
#include "shell/Version.h"
#include "tools/vsthost/DemoPhrase.h"
#include "tools/vsthost/StateFile.h"

namespace render {

namespace {

// The rate for the demo phrase, and for the plug-in when listing or saving state, when --rate is
// not given.
constexpr double kDefaultDemoRate = 44100.0;
// The file names looked for in each search folder; --fx-loop picks the second.
constexpr const char* kPluginFile = "Veltrane.so";
constexpr const char* kFxLoopPluginFile = "Veltrane Fx Loop.so";

// The text of a number as a person would type it: "3600", "0.05", "1e+06".
std::string NumberText(double value) {
  // "%g" keeps six significant digits, so 3600 prints as "3600" and 1000000 as "1e+06"; 32 bytes
  // holds any double in that form.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Every name and value in an error message is wrapped this way, and ValueTextsOf looks for this
// same form to skip duplicates.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// A whole-string number; rejects trailing text, NaN and infinities.
bool ParseNumber(const std::string& text, double* value) {
  // Errno is cleared first because strtod sets it only on failure. Leading white space is skipped
  // by strtod, but any trailing text fails the end check.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // ERANGE catches texts like "1e999", and isfinite refuses "nan" and "inf", which strtod accepts.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(parsed)) {
    return false;
  }
  *value = parsed;
  return true;
}

// Base 10 only. Strtol also accepts a sign and leading blanks, so callers that want bare digits
// check AllDigits first. ERANGE refuses numbers beyond a long.
bool ParseWhole(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

// Only ASCII digits and at least one of them, so "-1", "+3" and "" are all refused.
bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- Parameter settings ---------------------------------------------------

// The value a text of an indexed parameter (or of Filter Type) stands for.
bool ValueFromText(int id, const std::string& text, double* value) {
  // Exact, case-sensitive matching against the parameter's value strings. The text at index i
  // stands for minimum + i: with a minimum of 0 and texts "1".."16", the text "3" gives the value
  // 2.
  if (const ValueStringList* list = ValueStringsFor(id)) {
    for (int i = 0; i < list->count; ++i) {
      if (text == list->strings[i]) {
        *value = astParamInfos[id].minimum + i;
        return true;
      }
    }
  }
  // Filter Type's texts come from FilterTypeText for the values 0 to 4. A null name is skipped,
  // and the value is the index itself.
  if (id == kFilterType) {
    for (int i = 0; i <= 4; ++i) {
      const char* name = FilterTypeText(static_cast<float>(i));
      if (name != nullptr && text == name) {
        *value = i;
        return true;
      }
    }
  }
  return false;
}

// Builds the comma-separated list of accepted texts for an error message. The add lambda skips a
// text that is already in the list, so one that appears both in the value strings and among the
// Filter Type names is shown once.
std::string ValueTextsOf(int id) {
  std::string texts;
  auto add = [&texts](const char* text) {
    if (texts.find(std::string("'") + text + "'") != std::string::npos) return;
    texts += texts.empty() ? "" : ", ";
    texts += Quoted(text);
  };
  if (const ValueStringList* list = ValueStringsFor(id)) {
    for (int i = 0; i < list->count; ++i) add(list->strings[i]);
  }
  if (id == kFilterType) {
    for (int i = 0; i <= 4; ++i) add(FilterTypeText(static_cast<float>(i)));
  }
  return texts;
}

// Reads "minimum..maximum" followed by the unit label when there is one; a minimum of 0 and a
// maximum of 2 with an empty label give "0..2".
std::string RangeText(const ParamInfo& info) {
  std::string text = NumberText(info.minimum) + ".." + NumberText(info.maximum);
  const char* label = UnitLabel(info.unit);
  if (label[0] != '\0') text += std::string(" ") + label;
  return text;
}

// Applies --set for a plug-in other than Veltrane. The first parameter whose host-reported name
// equals NAME exactly is used, and VALUE must be a normalised number in 0..1. A value outside that
// range is refused, not clamped.
bool ApplyForeignSetting(vsthost::PluginHost& host, const ParamSetting& setting,
                         std::string* error) {
  int index = -1;
  // The index < 0 test ends the search at the first match, so a repeated name always sets its
  // lowest index.
  for (int i = 0; i < host.NumParams() && index < 0; ++i) {
    if (host.ParameterName(i) == setting.name) index = i;
  }
  if (index < 0) {
    *error = "unknown parameter " + Quoted(setting.name) + " (see --list-params)";
    return false;
  }
  double value = 0.0;
  if (!ParseNumber(setting.value, &value)) {
    *error = "value " + Quoted(setting.value) + " for " + Quoted(setting.name) + " is not a number";
    return false;
  }
  if (value < 0.0 || value > 1.0) {
    *error = "value " + setting.value + " for " + Quoted(setting.name) + " is outside 0..1";
    return false;
  }
  host.SetParameter(index, static_cast<float>(value));
  return true;
}

// A text made only of digits is a program number counted from 0, and any other text must equal a
// program name exactly. A program whose name is all digits can therefore be chosen only by its
// number.
bool ApplyProgram(vsthost::PluginHost& host, const std::string& program, std::string* error) {
  const int count = host.NumPrograms();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(host.ProgramNameIndexed(i));

  int index = -1;
  if (AllDigits(program)) {
    long number = 0;
    // AllDigits rules out a sign, so the number is at least 0. A number too large for a long fails
    // ParseWhole, which leaves index at -1.
    if (ParseWhole(program, &number) && number < count) index = static_cast<int>(number);
  } else {
    const auto found = std::find(names.begin(), names.end(), program);
    if (found != names.end()) index = static_cast<int>(found - names.begin());
  }
  if (index < 0) {
    std::string available;
    for (int i = 0; i < count; ++i) {
      // Lists every program as number and quoted name, for example "0 'A', 1 'B'".
      available += (i == 0 ? "" : ", ") + std::to_string(i) + " " + Quoted(names[i]);
    }
    *error = "unknown program " + Quoted(program) +
             "; the programs are: " + (available.empty() ? "(none)" : available);
    return false;
  }
  host.SetProgram(index);
  return true;
}

// ---- Files ----------------------------------------------------------------

struct SndfileCloser {
  // Lets a unique_ptr close a libsndfile handle, so every early return closes the file it holds.
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// Where the samples fed to the plug-in come from: a sound file read block by
// block, or the demo phrase held in memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual double sampleRate() const = 0;
  virtual long long frames() const = 0;
  // Reads up to frames of left and right; returns how many it read.
  virtual int Read(float* left, float* right, int frames) = 0;
};

// A Source that reads a sound file through libsndfile and splits its interleaved frames into left
// and right.
class FileSource : public Source {
 public:
  static std::unique_ptr<FileSource> Open(const std::string& path, std::string* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      *error = "cannot open input file " + Quoted(path) + ": " + sf_strerror(nullptr);
      return nullptr;
    }
    // A header with no channels or no rate is refused here, and the handle is closed by hand
    // because no SndfilePtr owns it yet.
    if (info.channels < 1 || info.samplerate <= 0) {
      sf_close(file);
      *error = "input file " + Quoted(path) + " has no audio";
      return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(SndfilePtr(file), info));
  }

  double sampleRate() const override { return info_.samplerate; }
  long long frames() const override { return info_.frames; }

  // Frames are read interleaved into a scratch buffer sized frames × channels. Only channels 0 and
  // 1 are copied out; later channels are dropped.
  int Read(float* left, float* right, int frames) override {
    interleaved_.resize(static_cast<size_t>(frames) * info_.channels);
    const int got = static_cast<int>(sf_readf_float(file_.get(), interleaved_.data(), frames));
    const int channels = info_.channels;
    const int rightChannel = channels > 1 ? 1 : 0;  // a mono file feeds both sides
    for (int i = 0; i < got; ++i) {
      left[i] = interleaved_[static_cast<size_t>(i) * channels];
      right[i] = interleaved_[static_cast<size_t>(i) * channels + rightChannel];
    }
    // Sf_readf_float returns fewer frames at the end of the file, and Render reads a short count
    // as the end of the input. The max keeps a negative count from reaching the caller.
    return std::max(got, 0);
  }

 private:
  FileSource(SndfilePtr file, const SF_INFO& info) : file_(std::move(file)), info_(info) {}
  SndfilePtr file_;
  SF_INFO info_;
  std::vector<float> interleaved_;
};

// A Source over samples held in memory. Read copies from channels_[1] as many frames as
// channels_[0] has left, so it needs at least two channels of equal length.
class BufferSource : public Source {
 public:
  BufferSource(std::vector<std::vector<float>> channels, double sampleRate)
      : channels_(std::move(channels)), sampleRate_(sampleRate) {}

  double sampleRate() const override { return sampleRate_; }
  long long frames() const override { return static_cast<long long>(channels_[0].size()); }

  int Read(float* left, float* right, int frames) override {
    // With 1000 frames left and a block of 512, the reads return 512, then 488, then 0.
    const int got = static_cast<int>(
        std::min<long long>(frames, static_cast<long long>(channels_[0].size()) - position_));
    std::copy_n(channels_[0].begin() + position_, got, left);
    std::copy_n(channels_[1].begin() + position_, got, right);
    position_ += got;
    return got;
  }

 private:
  std::vector<std::vector<float>> channels_;
  double sampleRate_;
  long long position_ = 0;
};

// With no input path the demo phrase is made at --rate, or at 44100 Hz, and at the given tempo. A
// file keeps its own rate: --rate must be left out or equal it, because nothing here changes the
// rate.
std::unique_ptr<Source> OpenSource(const RenderOptions& options, std::string* error) {
  if (options.inputPath.empty()) {
    const double rate = options.sampleRate > 0.0 ? options.sampleRate : kDefaultDemoRate;
    return std::make_unique<BufferSource>(vsthost::MakeDemoPhrase(rate, options.tempo), rate);
  }
  std::unique_ptr<FileSource> file = FileSource::Open(options.inputPath, error);
  if (file == nullptr) return nullptr;
  if (options.sampleRate > 0.0 && options.sampleRate != file->sampleRate()) {
    *error = "--rate " + NumberText(options.sampleRate) + " differs from the " +
             NumberText(file->sampleRate()) + " Hz of input file " + Quoted(options.inputPath) +
             " (--rate is for the demo phrase only)";
    return nullptr;
  }
  return file;
}

// Writing a file truncates it, so the output must not be the file being read.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// ---- State files ----------------------------------------------------------

// .fxp keeps the current program, .fxb the whole bank; the case of the
// extension does not matter.
bool StateFileIsBank(const std::string& path, bool* bank) {
  // The dot must come after the last slash, so "dir.v/state" has no extension. "a/B.FXB" lowers to
  // ".fxb" and sets *bank to true. For any other ending the function returns false and leaves
  // *bank alone.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".fxp" && extension != ".fxb") return false;
  *bank = extension == ".fxb";
  return true;
}

// A state file is written beside its place and renamed over it; a folder
// that takes no new file is reported before a render rather than after.
bool CheckStateWritable(const std::string& path, std::string* error) {
  // The folder is the part before the last slash: "a/b/c.fxp" gives "a/b", "/c.fxp" gives "/", and
  // "c.fxp" gives ".". Only the folder's write and search permissions are checked, not the file
  // itself.
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *error = path + ": cannot write it: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The extension chooses between saving the current program and the whole bank before
// vsthost::SaveState runs.
bool SaveStateOf(vsthost::PluginHost& host, const std::string& path, std::string* error) {
  bool bank = false;
  if (!StateFileIsBank(path, &bank)) {
    *error = path + ": a state file ends in .fxp or .fxb";
    return false;
  }
  return vsthost::SaveState(host, path, bank, error);
}

// ---- Picture --------------------------------------------------------------

// The last part of a path, as a title names a file.
std::string BaseName(const std::string& path) {
  // "a/b/c.wav" gives "c.wav"; a path without a slash is returned whole.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Switches on the plug-in's display of the heads and returns the block it
// publishes them in, through the property requests of effVendorSpecific.
// Null for other plug-ins and for Veltrane builds of another version, whose
// block may be laid out differently.
const DataToGui* WatchTapeHeads(vsthost::PluginHost& host) {
  if (!IsVeltrane(host.UniqueId()) || host.VendorVersion() != veltrane::kVendorVersion) {
    return nullptr;
  }
  // Both requests must return 1. The second asks the plug-in to write the block's address into
  // block. That block stays the plug-in's, and Render reads it after each processed block.
  uint8_t on = 1;
  const DataToGui* block = nullptr;
  if (host.Dispatch(effVendorSpecific, kVendorSetProperty, kPropertyWaveformEnabled, &on,
                    sizeof on) != 1 ||
      host.Dispatch(effVendorSpecific, kVendorGetProperty, kPropertyDataToGui, &block,
                    sizeof block) != 1) {
    return nullptr;
  }
  return block;
}

// Copies the write position and the first kReadHeads read positions as the block holds them at
// this moment, stamped with the given time.
HeadSample SampleHeads(const DataToGui& block, double time) {
  HeadSample sample{time, block.writePosition, {}};
  std::copy_n(block.headPositions, kReadHeads, sample.read);
  return sample;
}

// The title names the input or "demo phrase", the output, the effect and its quoted program, then
// the loaded state and each --set exactly as typed, for example "demo phrase → out.wav   Name,
// 'P', Delay Time=0.5".
std::string PictureTitle(const RenderOptions& options, vsthost::PluginHost& host) {
  std::string title = (options.inputPath.empty() ? "demo phrase" : BaseName(options.inputPath)) +
                      " \u2192 " + BaseName(options.outputPath) + "   " + host.EffectName() + ", " +
                      Quoted(host.ProgramName());
  if (!options.loadStatePath.empty()) title += ", state " + BaseName(options.loadStatePath);
  for (const ParamSetting& setting : options.settings) {
    title += ", " + setting.name + "=" + setting.value;
  }
  return title;
}

// ---- Command line ---------------------------------------------------------

// "1200x600" within the picture's limits.
bool ParsePictureSize(const std::string& text, int* width, int* height, std::string* error) {
  // The text is split at the first 'x', and both sides must be bare digits, so "1200 x 600" and
  // "+1200x600" fail. "1200x600" gives 1200 and 600, while "300x300" fails because the least width
  // is 400.
  const size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !AllDigits(text.substr(0, x)) || !AllDigits(text.substr(x + 1)) ||
      !ParseWhole(text.substr(0, x), &w) || !ParseWhole(text.substr(x + 1), &h) ||
      w < kMinPictureWidth || h < kMinPictureHeight || w > kMaxPictureSide || h > kMaxPictureSide) {
    *error = "--picture-size needs WIDTHxHEIGHT from " + std::to_string(kMinPictureWidth) + "x" +
             std::to_string(kMinPictureHeight) + " to " + std::to_string(kMaxPictureSide) + "x" +
             std::to_string(kMaxPictureSide) + ", not " + Quoted(text);
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// Both bounds are inclusive, and the number must be finite and take up the whole text.
bool ParseBounded(const std::string& option, const std::string& text, double lowest, double highest,
                  double* value, std::string* error) {
  if (!ParseNumber(text, value) || *value < lowest || *value > highest) {
    *error = option + " needs a number from " + NumberText(lowest) + " to " + NumberText(highest) +
             ", not " + Quoted(text);
    return false;
  }
  return true;
}

}  // namespace

// Options are reset first. An argument that does not start with '-', a lone "-", and every
// argument after "--" count as the input path, and only one input path is allowed.
bool ParseCommandLine(int argc, const char* const* argv, RenderOptions* options,
                      std::string* error) {
  *options = RenderOptions{};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!options->inputPath.empty()) {
        *error = "only one input file may be given, not both " + Quoted(options->inputPath) +
                 " and " + Quoted(arg);
        return false;
      }
      options->inputPath = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    // "--name=value" is accepted as well as "--name value".
    std::string name = arg;
    std::string value;
    bool valueInline = false;
    // Only long options are split at '=', so "-o=x" stays whole and ends as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        valueInline = true;
      }
    }
    // Takes the next argument as the value even when it starts with '-', and advances i so the
    // loop does not read it again as an option.
    auto takeValue = [&]() {
      if (valueInline) return true;
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // For a flag given as "--name=value" the value is an error rather than being ignored.
    auto flag = [&](bool* target) {
      if (valueInline) {
        *error = name + " takes no value";
        return false;
      }
      *target = true;
      return true;
    };

    double number = 0.0;
    if (name == "-h" || name == "--help") {
      if (!flag(&options->help)) return false;
    } else if (name == "--fx-loop") {
      if (!flag(&options->fxLoop)) return false;
    } else if (name == "--list-params") {
      if (!flag(&options->listParams)) return false;
    } else if (name == "--list-programs") {
      if (!flag(&options->listPrograms)) return false;
    } else if (name == "--quiet" || name == "-q") {
      if (!flag(&options->quiet)) return false;
    } else if (name == "--pcm24") {
      if (!flag(&options->pcm24)) return false;
    } else if (name == "-o" || name == "--output") {
      if (!takeValue()) return false;
      options->outputPath = value;
    } else if (name == "--picture") {
      if (!takeValue()) return false;
      // An empty name can arrive only as "--picture=", and it is refused here.
      if (value.empty()) {
        *error = "--picture needs a file name";
        return false;
      }
      options->picturePath = value;
    } else if (name == "--screenshot") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = "--screenshot needs a file name";
        return false;
      }
      options->screenshotPath = value;
    } else if (name == "--picture-size") {
      if (!takeValue() ||
          !ParsePictureSize(value, &options->pictureWidth, &options->pictureHeight, error)) {
        return false;
      }
    } else if (name == "--plugin") {
      if (!takeValue()) return false;
      options->pluginPath = value;
    } else if (name == "--program") {
      if (!takeValue()) return false;
      options->program = value;
    } else if (name == "--load-state") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = "--load-state needs a file name";
        return false;
      }
      options->loadStatePath = value;
    } else if (name == "--save-state") {
      if (!takeValue()) return false;
      // The extension is checked before any render, because SaveStateOf refuses the same names
      // only after the audio has been processed.
      bool bank = false;
      if (!StateFileIsBank(value, &bank)) {
        *error =
            "--save-state needs a file ending in .fxp (the current program) or .fxb (the "
            "whole bank), not " +
            Quoted(value);
        return false;
      }
      options->saveStatePath = value;
    } else if (name == "--set") {
      if (!takeValue()) return false;
      // The split is at the first '=', so VALUE may itself contain '='. An empty NAME is refused,
      // while an empty VALUE is judged only when the setting is applied.
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        *error = "--set needs NAME=VALUE, not " + Quoted(value);
        return false;
      }
      options->settings.push_back({value.substr(0, equals), value.substr(equals + 1)});
    } else if (name == "--rate") {
      if (!takeValue() || !ParseBounded(name, value, 1000, 768000, &number, error)) return false;
      options->sampleRate = number;
    } else if (name == "--block") {
      if (!takeValue() || !ParseBounded(name, value, 1, 65536, &number, error)) return false;
      // ParseBounded has already kept the number within 1..65536; this refuses a fraction such as
      // "512.5".
      if (number != std::floor(number)) {
        *error = "--block needs a whole number of frames, not " + Quoted(value);
        return false;
      }
      options->blockSize = static_cast<int>(number);
    } else if (name == "--tempo") {
      if (!takeValue() || !ParseBounded(name, value, 1, 999, &number, error)) return false;
      options->tempo = number;
    } else if (name == "--tail") {
      if (!takeValue() || !ParseBounded(name, value, 0, 3600, &number, error)) return false;
      options->tailSeconds = number;
    } else {
      *error = "unknown option " + Quoted(arg);
      return false;
    }
  }
  // Something must be produced or listed: an output, a listing, a screenshot, a state file, or the
  // help text. A --picture alone does not count, because the picture is drawn from a render.
  if (!options->help && options->outputPath.empty() && !options->listParams &&
      !options->listPrograms && options->screenshotPath.empty() && options->saveStatePath.empty()) {
    *error = "no output file given (-o OUTPUT.wav)";
    return false;
  }
  return true;
}

std::string UsageText() {
  return "Usage: veltrane-render [options] [INPUT.wav] -o OUTPUT.wav\n"
         "       veltrane-render [options] --screenshot EDITOR.png\n"
         "       veltrane-render [options] --save-state STATE.fxp|STATE.fxb\n"
         "Renders a sound file (or, without INPUT, a built-in two-bar demo phrase)\n"
         "through the Veltrane plug-in and writes its first two outputs to OUTPUT.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE    the WAV file to write\n"
         "  --picture FILE.png   also draw the render: the input and output waveforms\n"
         "                       and, for Veltrane, where the tape's write head (amber)\n"
         "                       and read heads (blue) were over time\n"
         "  --picture-size WxH   the picture's size in pixels (default 1200x600)\n"
         "  --screenshot FILE.png  open the plug-in's editor (on the X display in\n"
         "                       $DISPLAY) after the render, or without one when no\n"
         "                       -o is given, and save what it shows\n"
         "  --plugin PATH        the VST plug-in to use (default: Veltrane.so, searched\n"
         "                       in $VST_PATH, $LXVST_PATH, ~/.vst, /usr/local/lib/vst,\n"
         "                       /usr/lib/vst and the build tree)\n"
         "  --fx-loop            use 'Veltrane Fx Loop.so' instead\n"
         "  --load-state FILE    load a preset (.fxp) or bank (.fxb) a VST host saved\n"
         "                       for this plug-in; it replaces the program and the\n"
         "                       values, and --program and --set then apply on top\n"
         "  --save-state FILE    save the plug-in's state after the render (as it is at\n"
         "                       the end of the take), or without -o once loaded and\n"
         "                       set: FILE.fxp the current program, FILE.fxb the bank\n"
         "  --program N|NAME     select a program by number (from 0) or exact name\n"
         "  --set NAME=VALUE     set a parameter after the program; repeatable. For\n"
         "                       Veltrane NAME is the full parameter name and VALUE is\n"
         "                       in its units (\"Delay Time=0.5\", \"Beat Divisor=1/8\");\n"
         "                       for other plug-ins VALUE is normalised 0..1\n"
         "  --rate HZ            sample rate of the demo phrase (default 44100); a file\n"
         "                       keeps its own\n"
         "  --block N            frames per processing block (default 512)\n"
         "  --tempo BPM          the host tempo (default 120)\n"
         "  --tail SECONDS       silence rendered after the input (default 2)\n"
         "  --pcm24              write 24-bit integer samples (default 32-bit float)\n"
         "  --list-params        list the parameters with their current values\n"
         "  --list-programs      list the programs\n"
         "  -q, --quiet          no progress bar\n"
         "  -h, --help           this text\n"
         "\n"
         "Exit status: 0 on success, 1 on an error, 2 on a usage error.\n";
}

// The search order is each entry of VST_PATH, then of LXVST_PATH, then ~/.vst, /usr/local/lib/vst,
// /usr/lib/vst and the build folder when one is compiled in.
std::vector<std::string> PluginSearchDirs() {
  std::vector<std::string> dirs;
  for (const char* variable : {"VST_PATH", "LXVST_PATH"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    std::string list = value;
    size_t start = 0;
    // The loop runs while start ≤ size, so the last entry is read too. "a::b" gives "a" and "b",
    // because an empty entry between colons or at either end is skipped.
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      if (colon == std::string::npos) colon = list.size();
      if (colon > start) dirs.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  // An empty HOME is skipped as well as an unset one.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    dirs.push_back(std::string(home) + "/.vst");
  }
  dirs.push_back("/usr/local/lib/vst");
  dirs.push_back("/usr/lib/vst");
#ifdef VELTRANE_BUILD_VST_DIR
  dirs.push_back(VELTRANE_BUILD_VST_DIR);
#endif
  return dirs;
}

// --plugin is used as given without a check; PluginHost::Load reports a bad path. Otherwise the
// first folder holding a readable file of that name wins, and the error lists every folder
// searched.
bool ResolvePluginPath(const RenderOptions& options, const std::vector<std::string>& dirs,
                       std::string* path, std::string* error) {
  if (!options.pluginPath.empty()) {
    *path = options.pluginPath;
    return true;
  }
  const std::string file = options.fxLoop ? kFxLoopPluginFile : kPluginFile;
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + file;
    if (access(candidate.c_str(), R_OK) == 0) {
      *path = candidate;
      return true;
    }
  }
  std::string searched;
  for (const std::string& dir : dirs) searched += (searched.empty() ? "" : ", ") + dir;
  *error = "cannot find " + Quoted(file) + " in " + searched + " (use --plugin PATH)";
  return false;
}

// Veltrane is recognised by either of two unique IDs; this decides whether --set takes real units
// and whether the tape heads are read.
bool IsVeltrane(VstInt32 uniqueId) {
  return uniqueId == VstFourCC('O', 'D', 'v', 't') || uniqueId == VstFourCC('O', 'D', 'v', 'f');
}

bool ResolveVeltraneSetting(const ParamSetting& setting, int* id, float* normalised,
                            std::string* error) {
  // Names are looked up in Veltrane's own parameter table, not through the host. The range check
  // below is in real units, against the table's minimum and maximum.
  const int found = FindParamByName(setting.name.c_str());
  if (found < 0) {
    *error = "unknown parameter " + Quoted(setting.name) + " (see --list-params)";
    return false;
  }
  const ParamInfo& info = astParamInfos[found];
  // A value text wins over a number: Sync Group Number shows "1".."16" for
  // the values 0..15, and --list-params shows the texts.
  double value = 0.0;
  if (!ValueFromText(found, setting.value, &value) && !ParseNumber(setting.value, &value)) {
    const std::string texts = ValueTextsOf(found);
    *error = "value " + Quoted(setting.value) + " for " + Quoted(setting.name) +
             " is not a number" + (texts.empty() ? "" : " nor one of " + texts);
    return false;
  }
  if (value < info.minimum || value > info.maximum) {
    *error = "value " + setting.value + " for " + Quoted(setting.name) + " is outside " +
             RangeText(info);
    return false;
  }
  // The law's float arithmetic may land a hair outside 0..1 at the ends.
  *normalised = std::clamp(NormalisedFromReal(found, static_cast<float>(value)), 0.0f, 1.0f);
  *id = found;
  return true;
}

// The rate and block size are set before any state is loaded. The state goes first, then
// --program, then each --set in order, so later steps override earlier ones. The block size is
// checked here as well as in ParseCommandLine, because this function takes any RenderOptions.
std::unique_ptr<vsthost::PluginHost> OpenConfiguredPlugin(const RenderOptions& options,
                                                          double sampleRate, std::string* error) {
  if (options.blockSize < 1) {
    *error = "the block size must be at least 1 frame, not " + std::to_string(options.blockSize);
    return nullptr;
  }
  std::string path;
  if (!ResolvePluginPath(options, PluginSearchDirs(), &path, error)) return nullptr;
  vsthost::HostOptions hostOptions;
  hostOptions.offline = true;  // a file is rendered as fast as it can be
  std::unique_ptr<vsthost::PluginHost> host = vsthost::PluginHost::Load(path, error, hostOptions);
  if (host == nullptr) return nullptr;
  host->SetSampleRate(sampleRate);
  host->SetBlockSize(options.blockSize);
  host->transport.tempo = options.tempo;
  if (!options.loadStatePath.empty() && !vsthost::LoadState(*host, options.loadStatePath, error)) {
    return nullptr;
  }
  if (!options.program.empty() && !ApplyProgram(*host, options.program, error)) return nullptr;

  const bool ours = IsVeltrane(host->UniqueId());
  for (const ParamSetting& setting : options.settings) {
    // Each setting is applied as soon as it is checked, so settings before a bad one have already
    // reached the plug-in when the error returns.
    if (!ours) {
      if (!ApplyForeignSetting(*host, setting, error)) return nullptr;
      continue;
    }
    int id = 0;
    float normalised = 0.0f;
    if (!ResolveVeltraneSetting(setting, &id, &normalised, error)) return nullptr;
    // A plug-in may report fewer parameters than the table holds; such an id counts as an unknown
    // name.
    if (id >= host->NumParams()) {
      *error = "unknown parameter " + Quoted(setting.name) + " (see --list-params)";
      return nullptr;
    }
    host->SetParameter(id, normalised);
  }
  return host;
}

// Saves without rendering. With no source to set the rate, --rate or the demo rate is used.
bool SaveConfiguredState(const RenderOptions& options, std::string* error) {
  const double rate = options.sampleRate > 0.0 ? options.sampleRate : kDefaultDemoRate;
  std::unique_ptr<vsthost::PluginHost> host = OpenConfiguredPlugin(options, rate, error);
  return host != nullptr && SaveStateOf(*host, options.saveStatePath, error);
}

// Lists the programs, with '*' before the current one, and the parameters with the plug-in's own
// display text and label. For Veltrane the names and ranges come from the table. Each row is
// padded into columns and stripped of trailing spaces. The result is the stream's state after
// writing.
bool ListPlugin(const RenderOptions& options, std::ostream& out, std::string* error) {
  const double rate = options.sampleRate > 0.0 ? options.sampleRate : kDefaultDemoRate;
  std::unique_ptr<vsthost::PluginHost> host = OpenConfiguredPlugin(options, rate, error);
  if (host == nullptr) return false;

  out << host->EffectName() << " (" << host->path() << ")\n";
  char line[256];
  if (options.listPrograms) {
    out << "Programs:\n";
    const int current = host->GetProgram();
    for (int i = 0; i < host->NumPrograms(); ++i) {
      std::snprintf(line, sizeof line, "%c %3d  %s\n", i == current ? '*' : ' ', i,
                    host->ProgramNameIndexed(i).c_str());
      out << line;
    }
  }
  if (options.listParams) {
    const bool ours = IsVeltrane(host->UniqueId());
    out << (ours ? "Parameters (--set NAME=VALUE in the units of the range):\n"
                 : "Parameters (--set NAME=VALUE with VALUE in 0..1):\n");
    for (int i = 0; i < host->NumParams(); ++i) {
      const std::string name =
          ours && IsValidParamId(i) ? astParamInfos[i].name : host->ParameterName(i);
      const std::string value = host->ParameterDisplay(i) + " " + host->ParameterLabel(i);
      std::snprintf(line, sizeof line, "  %3d  %-30s %-20s", i, name.c_str(), value.c_str());
      std::string text = line;
      if (ours && IsValidParamId(i)) text += "  " + RangeText(astParamInfos[i]);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out << text << "\n";
    }
  }
  return static_cast<bool>(out);
}

// The editor draws for at least kScreenshotSettle (its render thread starts
// and loads its textures and fonts) and until two readings of its window a
// moment apart agree, or kScreenshotPatience has passed.
constexpr auto kScreenshotSettle = std::chrono::milliseconds(1000);
// The upper bound on waiting for the editor to settle, counted from just before the first settling
// pause.
constexpr auto kScreenshotPatience = std::chrono::seconds(10);

// Calls IdleEditor every 10 ms until the time has passed, so the editor keeps handling its events
// while it draws.
void IdleEditorFor(vsthost::PluginHost& host, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    host.IdleEditor();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// After the settling pause the editor is captured about every 200 ms until two captures in a row
// are equal, a capture fails, or the patience runs out. The first comparison is with an empty
// image, so a second capture follows unless the first is empty. The last capture is saved even if
// it never settled.
bool TakeScreenshot(vsthost::PluginHost& host, PictureFile& file, const std::string& path,
                    std::string* error) {
  std::string why;
  if (!host.OpenEditor(&why)) {
    *error = "cannot open the editor for " + Quoted(path) + ": " + why;
    return false;
  }
  const auto giveUp = std::chrono::steady_clock::now() + kScreenshotPatience;
  IdleEditorFor(host, kScreenshotSettle);
  Image image, previous;
  bool captured = false;
  do {
    previous = std::move(image);
    IdleEditorFor(host, std::chrono::milliseconds(200));
    captured = host.CaptureEditor(&image.rgb, &image.width, &image.height);
  } while (captured && image.rgb != previous.rgb && std::chrono::steady_clock::now() < giveUp);
  // The editor is closed before the result is checked, so it does not stay open after a failed
  // capture.
  host.CloseEditor();
  if (!captured) {
    *error = "cannot read back the editor's window for " + Quoted(path);
    return false;
  }
  return file.Commit(image, error);
}

// Captures the editor without a render, at 44100 Hz. The file is opened before the plug-in is
// loaded, so a place that cannot be written fails before any loading.
bool Screenshot(const RenderOptions& options, std::string* error) {
  PictureFile file;
  if (!file.Open(options.screenshotPath, error)) return false;
  std::unique_ptr<vsthost::PluginHost> host = OpenConfiguredPlugin(options, 44100.0, error);
  if (host == nullptr) return false;
  return TakeScreenshot(*host, file, options.screenshotPath, error);
}

bool Render(const RenderOptions& options, std::string* error, const ProgressFn& progress) {
  std::unique_ptr<Source> source = OpenSource(options, error);
  if (source == nullptr) return false;
  const double rate = source->sampleRate();

  std::unique_ptr<vsthost::PluginHost> host = OpenConfiguredPlugin(options, rate, error);
  if (host == nullptr) return false;
  const int numInputs = host->NumInputs();
  const int numOutputs = host->NumOutputs();
  if (numOutputs < 1) {
    *error = Quoted(host->path()) + " has no audio outputs";
    return false;
  }
  // Only the first two outputs are written: one output gives a mono WAV, and two or more give a
  // stereo one.
  const int outChannels = std::min(numOutputs, 2);

  // Checked only for a file input, since the demo phrase has no path.
  if (!options.inputPath.empty() && SameFile(options.inputPath, options.outputPath)) {
    *error = "output file " + Quoted(options.outputPath) + " is the input file";
    return false;
  }

  // Likewise the state file: it is written after the render.
  const bool savingState = !options.saveStatePath.empty();
  if (savingState) {
    for (const std::string* other :
         {&options.inputPath, &options.outputPath, &options.picturePath}) {
      // The exact text is compared as well as the file, because SameFile is false for paths that
      // do not exist yet, and two equal new names would otherwise pass.
      if (*other == options.saveStatePath || SameFile(*other, options.saveStatePath)) {
        *error = "state file " + Quoted(options.saveStatePath) + " is the " +
                 (other == &options.inputPath    ? "input"
                  : other == &options.outputPath ? "output"
                                                 : "picture") +
                 " file";
        return false;
      }
    }
    if (!CheckStateWritable(options.saveStatePath, error)) return false;
  }

  // The picture's file is made first, so that a render never runs for a
  // picture that cannot be written.
  const bool drawing = !options.picturePath.empty();
  PictureFile pictureFile;
  if (drawing) {
    for (const std::string* other : {&options.inputPath, &options.outputPath}) {
      if (*other == options.picturePath || SameFile(*other, options.picturePath)) {
        *error = "picture file " + Quoted(options.picturePath) + " is the " +
                 (other == &options.inputPath ? "input" : "output") + " file";
        return false;
      }
    }
    if (!pictureFile.Open(options.picturePath, error)) return false;
  }
  // The heads are only watched when drawing, and this is null for any plug-in that does not
  // publish them.
  const DataToGui* heads = drawing ? WatchTapeHeads(*host) : nullptr;
  // The editor's picture after the render shows the tape it recorded.
  PictureFile screenshotFile;
  const bool screenshot = !options.screenshotPath.empty();
  if (screenshot) {
    if (!screenshotFile.Open(options.screenshotPath, error)) return false;
    // The block is not needed here; the call only turns on the display so the editor has a tape to
    // show.
    WatchTapeHeads(*host);
  }

  SF_INFO outInfo{};
  // The WAV header holds a whole rate, so 44100.0 becomes 44100 and 22050.4 becomes 22050.
  outInfo.samplerate = static_cast<int>(std::lround(rate));
  outInfo.channels = outChannels;
  outInfo.format = SF_FORMAT_WAV | (options.pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
  SndfilePtr output(sf_open(options.outputPath.c_str(), SFM_WRITE, &outInfo));
  if (output == nullptr) {
    *error = "cannot open output file " + Quoted(options.outputPath) + ": " + sf_strerror(nullptr);
    return false;
  }
  // Integer samples saturate rather than wrap when the plug-in goes over 0 dBFS.
  if (options.pcm24) sf_command(output.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk: it carries the time of writing, and the same render should
  // give the same file.
  sf_command(output.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

  const int block = options.blockSize;
  // At least two input buffers are made, even for a plug-in with zero or one input, because
  // Source::Read always writes a left and a right. The plug-in is handed only the first numInputs.
  std::vector<std::vector<float>> inputs(std::max(numInputs, 2), std::vector<float>(block));
  std::vector<std::vector<float>> outputs(numOutputs, std::vector<float>(block));
  std::vector<float*> inPointers(numInputs);
  std::vector<float*> outPointers(numOutputs);
  for (int c = 0; c < numInputs; ++c) inPointers[c] = inputs[c].data();
  for (int c = 0; c < numOutputs; ++c) outPointers[c] = outputs[c].data();
  std::vector<float> interleaved(static_cast<size_t>(block) * outChannels);

  // A 2 s tail at 44100 Hz is 88200 frames. A negative frame count from the source counts as 0.
  const long long tailFrames = std::llround(options.tailSeconds * rate);
  const long long totalFrames = std::max(source->frames(), 0LL) + tailFrames;
  const double totalSeconds = totalFrames / rate;
  const PictureLayout layout =
      LayoutPicture(options.pictureWidth, options.pictureHeight, totalSeconds);
  // When not drawing the trace gets no columns, and it is never fed.
  RenderTrace trace(totalFrames, rate, drawing ? layout.output[0].width : 0);
  trace.SetInputEnd(std::max(source->frames(), 0LL) / rate);
  long long done = 0;
  long long tailLeft = tailFrames;
  bool inputEnded = false;

  host->transport.playing = true;
  host->Resume();
  while (true) {
    // The inputs are cleared every block, so the part after a short read and the whole tail are
    // silence.
    for (auto& channel : inputs) std::fill(channel.begin(), channel.end(), 0.0f);
    int frames = 0;
    int framesRead = 0;
    if (!inputEnded) {
      frames = framesRead = source->Read(inputs[0].data(), inputs[1].data(), block);
      // A short read marks the end of the input, and Read is not called again. If the length is a
      // whole number of blocks, the next read returns 0 and ends it.
      if (frames < block) inputEnded = true;
    }
    // With a block of 512 and a last read of 300, 212 tail frames fill the block; after that every
    // block is tail until tailLeft runs out. A block with no frames at all ends the loop.
    if (inputEnded && frames < block) {
      const int fromTail = static_cast<int>(std::min<long long>(block - frames, tailLeft));
      frames += fromTail;
      tailLeft -= fromTail;
    }
    if (frames == 0) break;
    if (drawing) {
      const float* const fed[2] = {inputs[0].data(), inputs[1].data()};
      // The trace takes the input before the mono mix below, so the picture shows both sides as
      // they were read.
      trace.AddInput(fed, frames);
    }
    // A plug-in with one input hears both sides of a stereo source.
    if (numInputs == 1) {
      // Only the frames read are mixed, because the tail frames are already zero.
      for (int i = 0; i < framesRead; ++i) inputs[0][i] = 0.5f * (inputs[0][i] + inputs[1][i]);
    }

    for (auto& channel : outputs) std::fill(channel.begin(), channel.end(), 0.0f);
    // The last block may be shorter than block; the plug-in is asked for just those frames.
    host->ProcessReplacing(inPointers.data(), outPointers.data(), frames);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < outChannels; ++c) {
        interleaved[static_cast<size_t>(i) * outChannels + c] = outputs[c][i];
      }
    }
    // A short write counts as a failure, and the plug-in is suspended before returning.
    if (sf_writef_float(output.get(), interleaved.data(), frames) != frames) {
      *error = "cannot write output file " + Quoted(options.outputPath) + ": " +
               sf_strerror(output.get());
      host->Suspend();
      return false;
    }
    done += frames;
    if (drawing) {
      // For a mono output, outChannels − 1 is 0, so the same buffer is passed twice, as AddOutput
      // expects for mono.
      const float* const rendered[2] = {outputs[0].data(), outputs[outChannels - 1].data()};
      trace.AddOutput(rendered, frames);
      // The heads are read once per block, stamped with the time at the end of that block.
      if (heads != nullptr) trace.AddHeads(SampleHeads(*heads, done / rate));
    }
    // The max keeps the total from ever being below the time done.
    if (progress) progress(done / rate, std::max(totalSeconds, done / rate));
  }
  // Saved while still switched on: what the take left behind is all there.
  if (savingState && !SaveStateOf(*host, options.saveStatePath, error)) {
    host->Suspend();
    return false;
  }
  host->Suspend();

  // Release hands the handle to sf_close, so the SndfilePtr does not close it a second time. A
  // failure here means the file may not be complete on disk.
  if (sf_close(output.release()) != 0) {
    *error = "cannot finish output file " + Quoted(options.outputPath);
    return false;
  }
  // The editor is captured after the WAV is finished and the plug-in is suspended, so it shows the
  // tape the whole take recorded.
  if (screenshot && !TakeScreenshot(*host, screenshotFile, options.screenshotPath, error)) {
    return false;
  }
  if (!drawing) return true;
  PictureText text;
  text.title = PictureTitle(options, *host);
  // Shown in the tape strip when the trace has no head samples to draw.
  text.noHeads = "no tape heads: the plug-in does not publish them";
  // The picture is drawn only after the WAV and any screenshot have succeeded; a failure before
  // this leaves the PictureFile uncommitted.
  return pictureFile.Commit(DrawPicture(trace, layout, text), error);
}

// With 3 s done of 12 and a bar 20 wide, the fraction is 0.25, which fills 5 cells and reads
// "[#####...............]  25%  3.0 s / 12.0 s". A total of 0 shows a full bar.
std::string FormatProgress(double doneSeconds, double totalSeconds, int barWidth) {
  const double fraction =
      totalSeconds > 0.0 ? std::clamp(doneSeconds / totalSeconds, 0.0, 1.0) : 1.0;
  // Rounded down, so the bar reads full and 100% only when all is done.
  const int filled = static_cast<int>(fraction * barWidth);
  const int percent = static_cast<int>(fraction * 100.0);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(barWidth - filled), '.');
  char text[128];
  std::snprintf(text, sizeof text, "[%s] %3d%%  %.1f s / %.1f s", bar.c_str(), percent, doneSeconds,
                totalSeconds);
  return text;
}

}  // namespace render
