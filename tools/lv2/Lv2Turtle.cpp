// Writes the Turtle of one LV2 bundle from the parameter table and the
// factory presets: manifest.ttl, the plug-in's description, its editor's
// and one preset file per factory program. Run by the build for each
// plug-in; the Turtle is never written by hand, so it cannot drift from the
// table the plug-in uses.
//
//   veltrane-lv2-turtle <0|1: fx loop> <bundle folder> <binary file name>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "engine/FactoryPresets.h"
#include "engine/ParamTable.h"
#include "shell/Lv2Ports.h"

namespace {

// A float as a Turtle decimal or double literal, the shortest that reads back
// as the same float ("10.0", "0.05", "1e-05").
std::string Number(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string s(text, result.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The units ontology's unit of a table unit; empty where none fits.
const char* UnitUri(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::Percent:
      return "units:pc";
    case ParamUnit::Seconds:
      return "units:s";
    case ParamUnit::Milliseconds:
      return "units:ms";
    case ParamUnit::SampleFrames:
      return "units:frame";
    case ParamUnit::Hertz:
      return "units:hz";
    case ParamUnit::Cents:
      return "units:cent";
    case ParamUnit::RelativeSemiTones:
      return "units:semitone12TET";
    case ParamUnit::Decibels:
      return "units:db";
    case ParamUnit::LinearGain:
      return "units:coef";
    case ParamUnit::BPM:
      return "units:bpm";
    case ParamUnit::Beats:
      return "units:beat";
    default:
      return "";
  }
}

// Whole numbers only: the choices, beats and frame counts.
bool IsInteger(ParamUnit unit) {
  return unit == ParamUnit::Indexed || unit == ParamUnit::Beats || unit == ParamUnit::SampleFrames;
}

std::string PresetSlug(const char* name) { return lv2ports::Slug(name, '-'); }

std::string PresetUri(bool fxLoop, int program) {
  return std::string(lv2ports::PluginUri(fxLoop)) + "/presets/" +
         PresetSlug(esPresets[program].name);
}

const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

void ControlPort(std::ostream& out, int id) {
  const ParamInfo& p = astParamInfos[id];
  out << "  [\n"
      << "    a lv2:InputPort, lv2:ControlPort ;\n"
      << "    lv2:index " << id << " ;\n"
      << "    lv2:symbol " << Quoted(lv2ports::ParamSymbol(id)) << " ;\n"
      << "    lv2:name " << Quoted(p.name) << " ;\n"
      << "    lv2:default " << Number(p.defaultValue) << " ;\n"
      << "    lv2:minimum " << Number(p.minimum) << " ;\n"
      << "    lv2:maximum " << Number(p.maximum);
  if (const char* unit = UnitUri(p.unit); *unit != '\0') out << " ;\n    units:unit " << unit;
  if (p.unit == ParamUnit::Boolean) out << " ;\n    lv2:portProperty lv2:toggled";
  if (p.unit == ParamUnit::Hertz)
    out << " ;\n    lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic>";
  const ValueStringList* strings = ValueStringsFor(id);
  if (IsInteger(p.unit)) {
    out << " ;\n    lv2:portProperty lv2:integer";
    if (strings != nullptr) out << ", lv2:enumeration";
  }
  if (strings != nullptr) {
    for (int i = 0; i < strings->count; ++i) {
      out << " ;\n    lv2:scalePoint [ rdfs:label " << Quoted(strings->strings[i])
          << " ; rdf:value " << Number(static_cast<float>(i) + p.minimum) << " ]";
    }
  } else if (id == kFilterType) {
    // A continuous sweep between the filter shapes: the whole values are
    // marked, the ones between mix their neighbours.
    for (int i = 0; i <= 4; ++i) {
      out << " ;\n    lv2:scalePoint [ rdfs:label " << Quoted(FilterTypeText(static_cast<float>(i)))
          << " ; rdf:value " << Number(static_cast<float>(i)) << " ]";
    }
  }
  out << "\n  ]";
}

// Saved state: the state interface, restored while run() goes on (the tape
// reaches the audio thread through a slot it takes at its next block).
void StateLines(std::ostream& out) {
  out << "  lv2:extensionData state:interface ;\n"
      << "  lv2:optionalFeature state:threadSafeRestore ;\n";
}

// Tapes made and freed on the host's worker thread where it offers one.
void WorkerLines(std::ostream& out) {
  out << "  lv2:extensionData work:interface ;\n"
      << "  lv2:optionalFeature work:schedule ;\n";
}

// The last port: where the plug-in tells the host that its state changed.
void NotifyPort(std::ostream& out, bool fxLoop) {
  out << ",\n  [\n"
      << "    a lv2:OutputPort, atom:AtomPort ;\n"
      << "    atom:bufferType atom:Sequence ;\n"
      << "    atom:supports state:StateChanged ;\n"
      << "    lv2:designation lv2:control ;\n"
      << "    lv2:index " << lv2ports::NotifyPort(fxLoop) << " ;\n"
      << "    lv2:symbol \"notify\" ;\n"
      << "    lv2:name \"Notify\"\n"
      << "  ]";
}

void WritePlugin(std::ostream& out, bool fxLoop) {
  out << kPrefixes;
  out << "<" << lv2ports::PluginUri(fxLoop) << ">\n"
      << "  a lv2:Plugin, lv2:DelayPlugin ;\n"
      << "  doap:name " << Quoted(lv2ports::PluginName(fxLoop)) << " ;\n"
      << "  lv2:requiredFeature urid:map ;\n"
      << "  lv2:optionalFeature lv2:hardRTCapable, log:log, opts:options, bufsz:boundedBlockLength "
         ";\n"
      << "  opts:supportedOption bufsz:maxBlockLength, bufsz:nominalBlockLength ;\n";
  StateLines(out);
  WorkerLines(out);
  out << "  ui:ui <" << lv2ports::UiUri(fxLoop) << "> ;\n"
      << "  lv2:port\n";
  for (int id = 0; id < kNumParams; ++id) {
    ControlPort(out, id);
    out << ",\n";
  }
  out << "  [\n"
      << "    a lv2:InputPort, atom:AtomPort ;\n"
      << "    atom:bufferType atom:Sequence ;\n"
      << "    atom:supports midi:MidiEvent, time:Position ;\n"
      << "    lv2:designation lv2:control ;\n"
      << "    lv2:index " << lv2ports::kEvents << " ;\n"
      << "    lv2:symbol \"events\" ;\n"
      << "    lv2:name \"Events\"\n"
      << "  ]";
  for (int output = 0; output < 2; ++output) {
    const uint32_t first = output ? lv2ports::FirstAudioOut(fxLoop) : lv2ports::kFirstAudioIn;
    for (int c = 0; c < lv2ports::Channels(fxLoop); ++c) {
      out << ",\n  [\n"
          << "    a " << (output ? "lv2:OutputPort" : "lv2:InputPort") << ", lv2:AudioPort ;\n"
          << "    lv2:index " << first + c << " ;\n"
          << "    lv2:symbol " << Quoted(lv2ports::AudioSymbol(output, c)) << " ;\n"
          << "    lv2:name " << Quoted(lv2ports::AudioName(output, c)) << "\n"
          << "  ]";
    }
  }
  NotifyPort(out, fxLoop);
  out << " .\n";
}

void WritePreset(std::ostream& out, bool fxLoop, int program) {
  out << kPrefixes;
  out << "<" << PresetUri(fxLoop, program) << ">\n"
      << "  a pset:Preset ;\n"
      << "  lv2:appliesTo <" << lv2ports::PluginUri(fxLoop) << "> ;\n"
      << "  rdfs:label " << Quoted(esPresets[program].name) << " ;\n"
      << "  lv2:port";
  for (int id = 0; id < kNumParams; ++id) {
    out << (id == 0 ? "\n" : ",\n") << "    [ lv2:symbol " << Quoted(lv2ports::ParamSymbol(id))
        << " ; pset:value " << Number(PresetValue(esPresets[program], id)) << " ]";
  }
  out << " .\n";
}

// The editor: an X11 UI in the plug-in's binary that reaches the plug-in
// through instance-access (a host that cannot give it, such as one running
// the plug-in in another process, shows generic controls instead) and
// embeds itself in the host's window. The host must drive it through the
// idle interface (without idle calls the editor takes no input); it tells
// the host its size and never changes it.
void WriteEditor(std::ostream& out, bool fxLoop) {
  out << kPrefixes;
  out << "<" << lv2ports::UiUri(fxLoop) << ">\n"
      << "  a ui:X11UI ;\n"
      << "  lv2:requiredFeature <http://lv2plug.in/ns/ext/instance-access>, ui:parent,\n"
      << "    ui:idleInterface ;\n"
      << "  lv2:optionalFeature ui:resize, ui:touch, ui:noUserResize ;\n"
      << "  lv2:extensionData ui:idleInterface .\n";
}

void WriteManifest(std::ostream& out, bool fxLoop, const std::string& binary) {
  out << kPrefixes;
  out << "<" << lv2ports::PluginUri(fxLoop) << ">\n"
      << "  a lv2:Plugin ;\n"
      << "  lv2:binary <" << binary << "> ;\n"
      << "  rdfs:seeAlso <plugin.ttl> .\n";
  out << "\n<" << lv2ports::UiUri(fxLoop) << ">\n"
      << "  a ui:X11UI ;\n"
      << "  lv2:binary <" << binary << "> ;\n"
      << "  rdfs:seeAlso <editor.ttl> .\n";
  for (int program = 0; program < kNumPrograms; ++program) {
    out << "\n<" << PresetUri(fxLoop, program) << ">\n"
        << "  a pset:Preset ;\n"
        << "  lv2:appliesTo <" << lv2ports::PluginUri(fxLoop) << "> ;\n"
        << "  rdfs:seeAlso <presets/" << PresetSlug(esPresets[program].name) << ".ttl> .\n";
  }
}

// Writes the file only when its text changed, so an unchanged bundle keeps
// its time stamps.
bool Write(const std::filesystem::path& path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::stringstream existing;
    existing << old.rdbuf();
    if (existing.str() == text) return true;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) std::cerr << "veltrane-lv2-turtle: cannot write " << path << "\n";
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "0" && std::string(argv[1]) != "1")) {
    std::cerr << "usage: veltrane-lv2-turtle <0|1: fx loop> <bundle folder> <binary file name>\n";
    return 2;
  }
  const bool fxLoop = std::string(argv[1]) == "1";
  const std::filesystem::path bundle = argv[2];
  const std::string binary = argv[3];
  if (binary.find_first_of(" <>\"{}|\\^`") != std::string::npos) {
    std::cerr << "veltrane-lv2-turtle: the binary's name must be a plain relative IRI\n";
    return 2;
  }

  // Symbols and preset slugs must be unique; a table change that breaks
  // this stops the build rather than making a bundle hosts reject.
  std::set<std::string> symbols{"events", "notify"}, slugs;
  for (int id = 0; id < kNumParams; ++id) {
    if (!symbols.insert(lv2ports::ParamSymbol(id)).second) {
      std::cerr << "veltrane-lv2-turtle: two ports have the symbol " << lv2ports::ParamSymbol(id)
                << "\n";
      return 1;
    }
  }
  for (int program = 0; program < kNumPrograms; ++program) {
    if (!slugs.insert(PresetSlug(esPresets[program].name)).second) {
      std::cerr << "veltrane-lv2-turtle: two presets are named " << esPresets[program].name << "\n";
      return 1;
    }
  }

  std::error_code error;
  std::filesystem::create_directories(bundle / "presets", error);
  if (error) {
    std::cerr << "veltrane-lv2-turtle: cannot make " << bundle << ": " << error.message() << "\n";
    return 1;
  }
  bool ok = true;
  std::ostringstream manifest, plugin, editor;
  WriteManifest(manifest, fxLoop, binary);
  WritePlugin(plugin, fxLoop);
  WriteEditor(editor, fxLoop);
  ok &= Write(bundle / "manifest.ttl", manifest.str());
  ok &= Write(bundle / "plugin.ttl", plugin.str());
  ok &= Write(bundle / "editor.ttl", editor.str());
  for (int program = 0; program < kNumPrograms; ++program) {
    std::ostringstream preset;
    WritePreset(preset, fxLoop, program);
    ok &= Write(bundle / "presets" / (PresetSlug(esPresets[program].name) + ".ttl"), preset.str());
  }
  return ok ? 0 : 1;
}
