// The veltrane-render program as users run it: exit status, messages on
// stderr that name the culprit, listings on stdout, and the files it writes
// and reads (sound, and the plug-in's state as .fxp and .fxb files).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "tests/tools/TestFiles.h"

namespace {

// The paths come from macros set by the build. RunRender starts kRenderBin through the shell.
// Expand puts kVeltranePath and kChunkStubPath in place of $VELTRANE and $STUB in the arguments.
constexpr const char* kRenderBin = VELTRANE_RENDER_BIN;
constexpr const char* kVeltranePath = VELTRANE_BUILD_VST_DIR "/Veltrane.so";
constexpr const char* kChunkStubPath = VELTRANE_CHUNK_STUB;
// Half a second at kInputRate. With --tail 0.5 an output holds 22050 + 44100 / 2 = 44100 frames,
// the length checked both by RendersTheInputAndTheTail and by the stub's Frames Seen line.
constexpr int kInputFrames = 22050;
constexpr int kInputRate = 44100;

// What one run left behind. status is the exit code, or -1 when the shell reports no normal exit,
// so a crash matches none of the expected codes 0, 1 or 2. out and err hold the whole text of
// stdout and stderr.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps text in single quotes for the shell and turns each single quote inside into '\'' (close,
// escaped quote, reopen). A path such as it's becomes 'it'\''s', and spaces or $ signs reach the
// program unchanged.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads a whole file into one string. RunRender uses it to read back the captured stdout and
// stderr.
std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces $DIR with the test's directory, and $ZAM, $VELTRANE and $STUB with
// the paths of ZamDelay, this build's Veltrane and the chunk-keeping stub.
std::string Expand(std::string arg, const toolstest::TempDir& dir) {
  // The keys are replaced in the order listed, each at every place it occurs, so "$DIR/in.wav"
  // becomes the test directory's path followed by "/in.wav". Expected messages pass through the
  // same expansion, so they can name exact paths.
  for (auto [key, value] : {std::pair<std::string, std::string>{"$DIR", dir.path()},
                            std::pair<std::string, std::string>{"$ZAM", toolstest::kZamDelayPath},
                            std::pair<std::string, std::string>{"$VELTRANE", kVeltranePath},
                            std::pair<std::string, std::string>{"$STUB", kChunkStubPath}}) {
    // Each search starts again from the front of the text, since a replacement changes the length
    // and the positions after it.
    for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key)) {
      arg.replace(at, key.size(), value);
    }
  }
  return arg;
}

// Builds one shell command line from the quoted program and the expanded arguments, runs it with
// std::system and reads back what it printed. Both streams go to the same two files in the test's
// directory on every call, so a result holds only the latest run.
RunResult RunRender(const std::vector<std::string>& args, const toolstest::TempDir& dir) {
  std::string command = ShellQuoted(kRenderBin);
  for (const std::string& arg : args) command += " " + ShellQuoted(Expand(arg, dir));
  const std::string outPath = dir.File("stdout.txt");
  const std::string errPath = dir.File("stderr.txt");
  // stdin is /dev/null, so the program can never wait for input. stderr is a file, not a terminal,
  // and RendersTheInputAndTheTail relies on that to expect no progress line.
  command += " </dev/null >" + ShellQuoted(outPath) + " 2>" + ShellQuoted(errPath);
  RunResult result;
  const int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  return result;
}

// Every test of this fixture needs ZamDelay and a known input. SetUp writes in.wav as one channel
// of 22050 frames at 44100 Hz, silent except for a single sample of 0.5 at frame 100.
class RenderCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp ends the test before its body runs, so the tests here run only when
    // RequireZamDelay reports true.
    ASSERT_TRUE(toolstest::RequireZamDelay());
    std::vector<float> input(kInputFrames, 0.0f);
    input[100] = 0.5f;
    ASSERT_TRUE(toolstest::WriteWav(dir_.File("in.wav"), {input}, kInputRate));
  }
  toolstest::TempDir dir_;
};

// Block 333 does not divide the 44100 frames of input and tail, so the last block is partial. The
// length must still come out as 22050 input frames plus kInputRate / 2 = 22050 tail frames.
TEST_F(RenderCommandTest, RendersTheInputAndTheTail) {
  const RunResult run = RunRender({"--plugin", "$ZAM", "--set", "Time=0.1", "--block", "333",
                                   "--tail", "0.5", "$DIR/in.wav", "-o", "$DIR/out.wav"},
                                  dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "stderr is no terminal, so no progress line";
  toolstest::Audio output;
  ASSERT_TRUE(toolstest::ReadAudio(dir_.File("out.wav"), &output));
  EXPECT_EQ(output.sampleRate, kInputRate);
  EXPECT_EQ(output.frames(), kInputFrames + kInputRate / 2);
}

// One command that must fail. status is the expected exit code: 1 for a failed render and 2 for a
// usage error. message is a part of stderr.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string message;  // expected on stderr, after $DIR expansion
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RenderCommandFailureTest : public RenderCommandTest,
                                 public testing::WithParamInterface<FailureCase> {};

// Each failure must exit with the expected code, start stderr with the program's name and contain
// the message. It must also leave no out.wav behind, even when the failure comes only after the
// output file was named.
TEST_P(RenderCommandFailureTest, ExitsWithAMessageNamingTheCulprit) {
  const FailureCase& c = GetParam();
  const RunResult run = RunRender(c.args, dir_);
  EXPECT_EQ(run.status, c.status);
  // rfind from position 0 can match only at the front, so this is a prefix test.
  EXPECT_EQ(run.err.rfind("veltrane-render: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(Expand(c.message, dir_)), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.wav")));
}

// Messages that end in ': ' leave out the system's error text, which varies. UnwritableOutput,
// OutputOverInput and StateOverOutput name other output paths, so for them the out.wav check holds
// anyway. StateOverOutput shows that the state file must differ from the audio output even when
// both share one name. UsageError is the only case that exits with 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderCommandFailureTest,
    testing::Values(
        FailureCase{"MissingInput",
                    {"--plugin", "$ZAM", "$DIR/missing.wav", "-o", "$DIR/out.wav"},
                    1,
                    "cannot open input file '$DIR/missing.wav': "},
        FailureCase{"UnknownParameter",
                    {"--plugin", "$ZAM", "--set", "Nope=0.5", "$DIR/in.wav", "-o", "$DIR/out.wav"},
                    1,
                    "unknown parameter 'Nope' (see --list-params)"},
        FailureCase{"OutOfRangeValue",
                    {"--plugin", "$ZAM", "--set", "Time=1.5", "$DIR/in.wav", "-o", "$DIR/out.wav"},
                    1,
                    "value 1.5 for 'Time' is outside 0..1"},
        FailureCase{
            "UnknownProgram",
            {"--plugin", "$ZAM", "--program", "Slapback", "$DIR/in.wav", "-o", "$DIR/out.wav"},
            1,
            "unknown program 'Slapback'; the programs are: 0 'Default'"},
        FailureCase{"ProgramNumberOutOfRange",
                    {"--plugin", "$ZAM", "--program", "1", "$DIR/in.wav", "-o", "$DIR/out.wav"},
                    1,
                    "unknown program '1'"},
        FailureCase{"RateOfAFile",
                    {"--plugin", "$ZAM", "--rate", "48000", "$DIR/in.wav", "-o", "$DIR/out.wav"},
                    1,
                    "--rate 48000 differs from the 44100 Hz of input file '$DIR/in.wav'"},
        FailureCase{"NotAPlugin",
                    {"--plugin", "$DIR/in.wav", "$DIR/in.wav", "-o", "$DIR/out.wav"},
                    1,
                    "cannot load '$DIR/in.wav': "},
        FailureCase{"UnwritableOutput",
                    {"--plugin", "$ZAM", "$DIR/in.wav", "-o", "$DIR/no/such/out.wav"},
                    1,
                    "cannot open output file '$DIR/no/such/out.wav': "},
        FailureCase{"OutputOverInput",
                    {"--plugin", "$ZAM", "$DIR/in.wav", "-o", "$DIR/in.wav"},
                    1,
                    "output file '$DIR/in.wav' is the input file"},
        FailureCase{"UnwritablePicture",
                    {"--plugin", "$ZAM", "$DIR/in.wav", "-o", "$DIR/out.wav", "--picture",
                     "$DIR/no/such/out.png"},
                    1,
                    "cannot write picture file '$DIR/no/such/out.png': No such file or directory"},
        FailureCase{"UnwritableState",
                    {"--plugin", "$ZAM", "$DIR/in.wav", "-o", "$DIR/out.wav", "--save-state",
                     "$DIR/no/such/state.fxp"},
                    1,
                    "$DIR/no/such/state.fxp: cannot write it: No such file or directory"},
        FailureCase{"StateOverOutput",
                    {"--plugin", "$ZAM", "$DIR/in.wav", "-o", "$DIR/take.fxb", "--save-state",
                     "$DIR/take.fxb"},
                    1,
                    "state file '$DIR/take.fxb' is the output file"},
        FailureCase{"UsageError", {"--plugin", "$ZAM", "$DIR/in.wav"}, 2, "no output file"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The setting is applied before listing, so Dry/Wet shows 1.000000 rather than its default, and
// the Time line must carry its unit. Parameter lines are told apart by their four leading spaces,
// and ZamDelay has eight of them.
TEST_F(RenderCommandTest, ListsParametersAsSet) {
  const RunResult run =
      RunRender({"--plugin", "$ZAM", "--set", "Dry/Wet=1", "--list-params"}, dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int parameterLines = 0;
  while (std::getline(lines, line)) {
    if (line.find("Dry/Wet") != std::string::npos) {
      EXPECT_NE(line.find("1.000000"), std::string::npos) << line;
    }
    if (line.find("Time") != std::string::npos) {
      EXPECT_NE(line.find("ms"), std::string::npos) << line;
    }
    // Only lines starting with four spaces count, which leaves headings and other lines out.
    if (line.rfind("    ", 0) == 0) ++parameterLines;
  }
  EXPECT_EQ(parameterLines, 8) << run.out;
}

// A program line is a marker column ('*' for the current program), the number right-aligned in
// three columns, two spaces and the name. ZamDelay's only program is 0, Default.
TEST_F(RenderCommandTest, ListsProgramsMarkingTheCurrentOne) {
  const RunResult run = RunRender({"--plugin", "$ZAM", "--list-programs"}, dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("*   0  Default\n"), std::string::npos) << run.out;
}

// Help needs no plug-in and no output file. It exits 0 and prints only to stdout.
TEST_F(RenderCommandTest, HelpGoesToStdout) {
  const RunResult run = RunRender({"--help"}, dir_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: veltrane-render", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

// ---- State files ------------------------------------------------------------

using toolstest::BankFileBytes;
using toolstest::ChunkFileBytes;
using toolstest::ProgramFileBytes;

// ZamDelay: id 'ZMDL', eight parameters, one program.
std::vector<uint8_t> ZamProgram(std::vector<float> values = std::vector<float>(8, 0.5f)) {
  // With eight values the file is 88 bytes: the name fills offsets 28 to 56 and the values fill 56
  // to 88. byteSize, which counts what follows its own field, is therefore 80.
  return ProgramFileBytes("ZMDL", 1, "Default", values);
}

// A bank of ZamDelay's one program at 0.5 each. It is a 156-byte bank header plus that 88-byte
// program, 244 bytes in all, with byteSize 236.
std::vector<uint8_t> ZamBank() {
  return BankFileBytes("ZMDL", 1, -1, {"Default"}, {std::vector<float>(8, 0.5f)});
}

// Overwrites four bytes at offset with value, most significant byte first, as the files store
// integers. 181 becomes 00 00 00 b5 and -1 becomes ff ff ff ff, which ByteSizeNegative expects to
// be read back as -1.
std::vector<uint8_t> WithInt(std::vector<uint8_t> bytes, size_t offset, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  return bytes;
}

// Overwrites exactly four characters at offset, with no terminator, to change a four-letter code
// such as the magic or the kind.
std::vector<uint8_t> WithText(std::vector<uint8_t> bytes, size_t offset, const char* four) {
  std::copy_n(four, 4, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// Cut at size; withByteSize also makes byteSize agree, as a writer that was
// cut off while knowing what it had written would leave it.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size, bool withByteSize = false) {
  bytes.resize(size);
  // byteSize at offset 4 counts the bytes after itself, so a file cut at 40 gets 32. The check of
  // byteSize against the file's length then passes, and the reader gets as far as the field that
  // was cut.
  if (withByteSize) bytes = WithInt(std::move(bytes), 4, static_cast<int32_t>(size - 8));
  return bytes;
}

// Builds a bank header by hand around any one program, so a bank can hold what BankFileBytes would
// not write. The header has version 1 at 12, the id at 16, 1 at 20, numPrograms 1 at 24 and 128
// zero bytes, which puts the program at offset 156. The byteSize of 0 is fixed last by
// SetByteSize.
std::vector<uint8_t> BankHolding(const std::vector<uint8_t>& program) {
  toolstest::StateBytes bank;
  bank.FourCC("CcnK").Int(0).FourCC("FxBk").Int(1).FourCC("ZMDL").Int(1).Int(1).Zeros(128);
  return bank.Append(program).SetByteSize().bytes();
}

// One broken state file and the exact reason expected. file says whether bytes are written,
// nothing is created ("missing") or a directory stands at the path.
struct BadStateCase {
  const char* name;
  const char* plugin;
  std::vector<uint8_t> bytes;
  const char* message;         // after "PATH: "
  const char* file = "bytes";  // or "missing", "directory"
};

void PrintTo(const BadStateCase& c, std::ostream* os) {
  *os << c.name;
}

class BadStateFileTest : public RenderCommandTest,
                         public testing::WithParamInterface<BadStateCase> {};

// The whole of stderr must be exactly one line: the program's name, the state file's path and the
// reason. Wording, order and the single newline therefore all count.
TEST_P(BadStateFileTest, IsRefusedWithItsOwnReason) {
  const BadStateCase& c = GetParam();
  // Banks are written under a .fxp name here too, so the reader must go by the magic and kind
  // inside the file, not by the extension.
  const std::string path = dir_.File("state.fxp");
  if (std::string(c.file) == "bytes") {
    ASSERT_TRUE(toolstest::WriteBytes(path, c.bytes));
  } else if (std::string(c.file) == "directory") {
    ASSERT_TRUE(std::filesystem::create_directory(path));
  }
  const RunResult run = RunRender(
      {"--plugin", c.plugin, "--load-state", "$DIR/state.fxp", "$DIR/in.wav", "-o", "$DIR/out.wav"},
      dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "veltrane-render: " + path + ": " + c.message + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.wav")));
}

// A NaN parameter must be refused, and the message prints it as nan.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Worked numbers for the messages. A ZamDelay program is 88 bytes, so cut at 70 it holds 70 - 56 =
// 14 bytes after its name. numParams 2147483647 at 4 bytes each needs 8589934588. A bank is 244
// bytes, so cut at 200 it holds 192 after byteSize, short of 236. Each program needs at least the
// 56 bytes before its values, so 1000000 programs need 56000000, against the 88 after the 156-byte
// header. Chunk files keep chunkSize at 56 for a program and at 156 for a bank.
INSTANTIATE_TEST_SUITE_P(
    Files, BadStateFileTest,
    testing::Values(
        BadStateCase{"Missing", "$ZAM", {}, "cannot open it: No such file or directory", "missing"},
        BadStateCase{"Directory", "$ZAM", {}, "not a regular file", "directory"},
        BadStateCase{"Empty", "$ZAM", {}, "the file is empty"},
        BadStateCase{"ShorterThanItsMagic",
                     "$ZAM",
                     {'C', 'c'},
                     "not a VST preset or bank file (no 'CcnK' header)"},
        BadStateCase{"OtherMagic", "$ZAM", WithText(ZamProgram(), 0, "RIFF"),
                     "not a VST preset or bank file (no 'CcnK' header)"},
        BadStateCase{"CutInByteSize", "$ZAM", Cut(ZamProgram(), 6),
                     "truncated in the byteSize field (the file ends at byte 6)"},
        BadStateCase{"CutInFxMagic", "$ZAM", Cut(ZamProgram(), 9),
                     "truncated in the fxMagic field (the file ends at byte 9)"},
        BadStateCase{"CutInVersion", "$ZAM", Cut(ZamProgram(), 14),
                     "truncated in the version field (the file ends at byte 14)"},
        BadStateCase{"CutInFxId", "$ZAM", Cut(ZamProgram(), 19),
                     "truncated in the fxID field (the file ends at byte 19)"},
        BadStateCase{"CutInFxVersion", "$ZAM", Cut(ZamProgram(), 20),
                     "truncated in the fxVersion field (the file ends at byte 20)"},
        BadStateCase{"CutInNumParams", "$ZAM", Cut(ZamProgram(), 27),
                     "truncated in the numParams field (the file ends at byte 27)"},
        BadStateCase{"CutInNumPrograms", "$ZAM", Cut(ZamBank(), 24),
                     "truncated in the numPrograms field (the file ends at byte 24)"},
        BadStateCase{"CutInPrgName", "$ZAM", Cut(ZamProgram(), 40, true),
                     "truncated in the prgName field (the file ends at byte 40)"},
        BadStateCase{"CutInParameters", "$ZAM", Cut(ZamProgram(), 70, true),
                     "numParams says 8 parameters (32 bytes), the file holds 14 after the "
                     "program name"},
        BadStateCase{"CutInFuture", "$ZAM", Cut(ZamBank(), 100, true),
                     "truncated in the future field (the file ends at byte 100)"},
        BadStateCase{"CutInChunkSize", "$ZAM",
                     Cut(ChunkFileBytes(false, "ZMDL", 1, 8, "x", {1, 2, 3}), 58, true),
                     "truncated in the chunkSize field (the file ends at byte 58)"},
        BadStateCase{"CutInBankProgram", "$ZAM", Cut(ZamBank(), 200),
                     "truncated: byteSize says 236 bytes follow it, the file holds 192"},
        BadStateCase{"ByteSizeBeyondTheFile", "$ZAM", WithInt(ZamProgram(), 4, 181),
                     "truncated: byteSize says 181 bytes follow it, the file holds 80"},
        BadStateCase{"ByteSizeNegative", "$ZAM", WithInt(ZamProgram(), 4, -1),
                     "truncated: byteSize says -1 bytes follow it, the file holds 80"},
        BadStateCase{"ByteSizeShorterThanTheHeader", "$ZAM", WithInt(ZamProgram(), 4, 4),
                     "byteSize 4 is too small for the header"},
        BadStateCase{"UnknownKind", "$ZAM", WithText(ZamProgram(), 8, "FxZZ"),
                     "unknown kind 'FxZZ' (not 'FxCk', 'FxBk', 'FPCh' or 'FBCh')"},
        BadStateCase{"FormatVersion", "$ZAM", WithInt(ZamProgram(), 12, 3),
                     "format version 3 (this host reads versions 1 and 2)"},
        BadStateCase{"AnotherPlugin", "$ZAM",
                     ProgramFileBytes("ODvt", 1, "Defaults", std::vector<float>(8, 0.5f)),
                     "made for another plug-in (id 'ODvt', this is 'ZMDL')"},
        BadStateCase{"NumParamsNegative", "$ZAM", WithInt(ZamProgram(), 24, -2),
                     "numParams is negative (-2)"},
        BadStateCase{"NumParamsAbsurd", "$ZAM", WithInt(ZamProgram(), 24, 0x7fffffff),
                     "numParams says 2147483647 parameters (8589934588 bytes), the file holds 32 "
                     "after the program name"},
        BadStateCase{"NumProgramsNegative", "$ZAM", WithInt(ZamBank(), 24, -1),
                     "numPrograms is negative (-1)"},
        BadStateCase{"NumProgramsAbsurd", "$ZAM", WithInt(ZamBank(), 24, 1000000),
                     "numPrograms says 1000000 programs (at least 56000000 bytes), the file "
                     "holds 88 after the bank header"},
        BadStateCase{"ChunkSizeNegative", "$ZAM",
                     WithInt(ChunkFileBytes(false, "ZMDL", 1, 8, "x", {1, 2, 3}), 56, -5),
                     "chunkSize is negative (-5)"},
        BadStateCase{"ChunkSizeBeyondTheFile", "$ZAM",
                     WithInt(ChunkFileBytes(true, "ZMDL", 1, 1, "", {1, 2, 3}), 156, 1000),
                     "truncated: chunkSize says 1000 bytes, the file holds 3 after it"},
        BadStateCase{"ValueAboveOne", "$ZAM", ZamProgram({0, 0, 1.5f, 0, 0, 0, 0, 0}),
                     "parameter 2 is 1.5, outside 0..1"},
        BadStateCase{"ValueNotANumber", "$ZAM", ZamProgram({kNaN, 0, 0, 0, 0, 0, 0, 0}),
                     "parameter 0 is nan, outside 0..1"},
        BadStateCase{"TooFewParameters", "$ZAM", ZamProgram(std::vector<float>(7, 0.5f)),
                     "holds 7 parameters, the plug-in has 8"},
        BadStateCase{"BankOfOtherSize", "$ZAM",
                     BankFileBytes("ZMDL", 1, -1, {"A", "B"},
                                   {std::vector<float>(8, 0.5f), std::vector<float>(8, 0.5f)}),
                     "holds a bank of 2 programs, the plug-in has 1"},
        BadStateCase{"BankProgramsDiffer", "$ZAM",
                     BankFileBytes("ZMDL", 1, -1, {"A", "B"},
                                   {std::vector<float>(8, 0.5f), std::vector<float>(7, 0.5f)}),
                     "program 1: has 7 parameters, program 0 has 8"},
        BadStateCase{"BankHoldingAChunk", "$ZAM",
                     BankHolding(ChunkFileBytes(false, "ZMDL", 1, 8, "x", {1})),
                     "program 0: is 'FPCh'; a bank of parameters holds only 'FxCk' programs"},
        BadStateCase{"BankProgramForAnotherPlugin", "$ZAM",
                     BankHolding(ProgramFileBytes("ODvt", 1, "x", std::vector<float>(8, 0.5f))),
                     "program 0: made for plug-in 'ODvt', the bank for 'ZMDL'"},
        BadStateCase{"CurrentProgramOutsideTheBank", "$ZAM",
                     BankFileBytes("ZMDL", 1, 5, {"Default"}, {std::vector<float>(8, 0.5f)}),
                     "currentProgram 5 is not one of the bank's 1 programs"},
        BadStateCase{"ProgramChunkForPluginWithoutChunks", "$ZAM",
                     ChunkFileBytes(false, "ZMDL", 1, 8, "x", {1, 2, 3}),
                     "holds the program as the plug-in's own chunk, and this plug-in keeps no "
                     "chunks"},
        BadStateCase{"BankChunkForPluginWithoutChunks", "$ZAM",
                     ChunkFileBytes(true, "ZMDL", 1, 1, "", {1, 2, 3}),
                     "holds the bank as the plug-in's own chunk, and this plug-in keeps no "
                     "chunks"},
        BadStateCase{"ChunkThePluginRefuses", "$STUB",
                     ChunkFileBytes(false, "Chnk", 3, 3, "x", {'n', 'o', 'p', 'e'}),
                     "the plug-in refused the state chunk"}),
    [](const testing::TestParamInfo<BadStateCase>& info) { return info.param.name; });

// The listing's line for a parameter or program.
std::string LineWith(const std::string& listing, const std::string& text) {
  // Returns the first line that contains text, or a placeholder naming it. None of the searches
  // made on the result can match the placeholder, so a missing line fails the check with the
  // listing shown.
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "(no line with '" + text + "')";
}

// Saved after a render with a program and settings, loaded into a fresh one:
// the same values (and from a bank the same programs, the same one current),
// the same audio to the bit, and the state at the end of the take is the
// state a run without output saves. Veltrane keeps its state in chunks, and
// its bank carries the tape the take recorded: the loop of the first take
// then plays on into the second, which is louder for it.
struct RoundTripCase {
  const char* name;
  const char* plugin;
  // Its last letter, b or B, makes it a bank; anything else makes it a program.
  const char* file;
  // Arguments that must change the listing. They are applied both before the take and before the
  // save made without a render.
  std::vector<std::string> settings;
  bool chunks;  // the plug-in keeps its state in chunks
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.name;
}

class StateRoundTripTest : public RenderCommandTest,
                           public testing::WithParamInterface<RoundTripCase> {};

// Appends second to a copy of first. Nesting calls builds a whole argument list.
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST_P(StateRoundTripTest, GivesBackTheValuesAndTheSameRender) {
  const RoundTripCase& c = GetParam();
  // This goes by the last character only, so take.FXB counts as a bank just as take.fxb does.
  const bool bank =
      c.file[std::strlen(c.file) - 1] == 'b' || c.file[std::strlen(c.file) - 1] == 'B';
  const std::vector<std::string> plugin = {"--plugin", c.plugin};
  const std::vector<std::string> list = {"--list-params", "--list-programs"};
  const std::string file = std::string("$DIR/") + c.file;
  const std::string again = std::string("$DIR/again-") + c.file;

  // If the settings listed the same as the defaults, a loaded state could look right without
  // anything having been restored.
  const RunResult configured = RunRender(Joined(Joined(plugin, c.settings), list), dir_);
  ASSERT_EQ(configured.status, 0) << configured.err;
  const RunResult defaults = RunRender(Joined(plugin, list), dir_);
  ASSERT_NE(configured.out, defaults.out) << "the settings must change what is listed";

  // The take saves its state after rendering a.wav. A fresh run then loads that state and renders
  // the same input into b.wav.
  const RunResult saved = RunRender(
      Joined(Joined(plugin, c.settings), {"$DIR/in.wav", "-o", "$DIR/a.wav", "--save-state", file}),
      dir_);
  ASSERT_EQ(saved.status, 0) << saved.err;
  const RunResult loaded =
      RunRender(Joined(plugin, {"--load-state", file, "$DIR/in.wav", "-o", "$DIR/b.wav"}), dir_);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  const std::vector<uint8_t> first = toolstest::ReadBytes(dir_.File("a.wav"));
  EXPECT_FALSE(first.empty());
  // Only a chunk-keeping plug-in saving a bank carries the tape, so only then may the second take
  // differ from the first.
  const bool carriesTape = c.chunks && bank;
  if (carriesTape) {
    EXPECT_GT(toolstest::ReadBytes(dir_.File("b.wav")).size(), 0u);
    EXPECT_FALSE(first == toolstest::ReadBytes(dir_.File("b.wav")))
        << "the loop of the first take must play into the second";
  } else {
    EXPECT_TRUE(first == toolstest::ReadBytes(dir_.File("b.wav"))) << "the renders differ";
  }

  // Loading alone, with no render, must list what the configured run listed.
  const RunResult listed = RunRender(Joined(Joined(plugin, {"--load-state", file}), list), dir_);
  EXPECT_EQ(listed.status, 0) << listed.err;
  // A bank restores everything listed: the values, the program names and which program is current.
  if (bank) {
    EXPECT_EQ(listed.out, configured.out);
  } else {
    // A program goes into the current program, which takes its name too.
    const auto parameters = [](const std::string& listing) {
      // Keeps the text from the first 'Parameters' on, so the comparison leaves out whatever comes
      // before it.
      return listing.substr(listing.find("Parameters"));
    };
    EXPECT_EQ(parameters(listed.out), parameters(configured.out));
    // The current line looks like '*   9  Name', and dropping its first seven characters leaves
    // the name. That name must now belong to program 0, the current program of a fresh instance,
    // which the loaded program went into.
    const std::string current = LineWith(configured.out, "* ").substr(7);
    EXPECT_NE(listed.out.find("*   0  " + current + "\n"), std::string::npos) << listed.out;
  }

  // Saving straight after the settings, with no input and no output, must give the same file the
  // take saved, byte for byte, unless the take left tape in it.
  const RunResult unrendered =
      RunRender(Joined(Joined(plugin, c.settings), {"--save-state", again}), dir_);
  EXPECT_EQ(unrendered.status, 0) << unrendered.err;
  const std::vector<uint8_t> state = toolstest::ReadBytes(Expand(file, dir_));
  if (carriesTape) {
    // Without a take there is no tape: the bank is parameters only.
    EXPECT_LT(toolstest::ReadBytes(Expand(again, dir_)).size(), state.size());
  } else {
    EXPECT_EQ(toolstest::ReadBytes(Expand(again, dir_)), state);
  }
  // The save must leave no file beside the state with .tmp appended to its name.
  EXPECT_FALSE(std::filesystem::exists(Expand(file, dir_) + ".tmp"));
  ASSERT_GE(state.size(), 12u);
  // Bytes 8 to 11 hold the kind, chosen by the extension. Chunk-keeping plug-ins write 'FBCh' or
  // 'FPCh', the others 'FxBk' or 'FxCk'.
  EXPECT_EQ(std::string(state.begin() + 8, state.begin() + 12),
            c.chunks ? (bank ? "FBCh" : "FPCh") : (bank ? "FxBk" : "FxCk"));
}

// Each list must change the listing. Veltrane's also picks program 9, so a bank must restore which
// program is current.
const std::vector<std::string> kVeltraneSettings = {
    "--program", "9", "--set", "Delay Time=0.3", "--set", "Filter Cutoff=2000"};
const std::vector<std::string> kZamSettings = {"--set", "Time=0.3", "--set", "Feedback=0.6"};

// ZamDelayBank's upper-case name checks that the extension is matched in any case.
INSTANTIATE_TEST_SUITE_P(
    Plugins, StateRoundTripTest,
    testing::Values(
        RoundTripCase{"VeltraneProgram", "$VELTRANE", "take.fxp", kVeltraneSettings, true},
        RoundTripCase{"VeltraneBank", "$VELTRANE", "take.fxb", kVeltraneSettings, true},
        RoundTripCase{"ZamDelayProgram", "$ZAM", "take.fxp", kZamSettings, false},
        RoundTripCase{"ZamDelayBank", "$ZAM", "take.FXB", kZamSettings, false}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Settings given with --load-state win over the file's values, and the rest keep the file's.
// Feedback reads 0.2, while Time still shows 2400.700195, the display of the 0.3 that was saved.
// Likewise --program after a loaded bank selects that program: program 2, Lossy Tape, becomes
// current although the bank was saved with 9.
TEST_F(RenderCommandTest, ProgramAndSettingsApplyOnTopOfTheState) {
  ASSERT_EQ(RunRender({"--plugin", "$ZAM", "--set", "Time=0.3", "--set", "Feedback=0.6",
                       "--save-state", "$DIR/zam.fxp"},
                      dir_)
                .status,
            0);
  const RunResult zam = RunRender({"--plugin", "$ZAM", "--load-state", "$DIR/zam.fxp", "--set",
                                   "Feedback=0.2", "--list-params"},
                                  dir_);
  EXPECT_EQ(zam.status, 0) << zam.err;
  EXPECT_NE(LineWith(zam.out, "Feedback").find("0.200000"), std::string::npos) << zam.out;
  EXPECT_NE(LineWith(zam.out, "Time").find("2400.700195"), std::string::npos) << zam.out;

  ASSERT_EQ(
      RunRender({"--plugin", "$VELTRANE", "--program", "9", "--save-state", "$DIR/v.fxb"}, dir_)
          .status,
      0);
  const RunResult veltrane = RunRender(
      {"--plugin", "$VELTRANE", "--load-state", "$DIR/v.fxb", "--program", "2", "--list-programs"},
      dir_);
  EXPECT_EQ(veltrane.status, 0) << veltrane.err;
  EXPECT_NE(veltrane.out.find("*   2  Lossy Tape\n"), std::string::npos) << veltrane.out;
}

// ---- The chunk path, through a plug-in that keeps its state in chunks -------

int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<int32_t>((uint32_t{bytes[offset]} << 24) |
                              (uint32_t{bytes[offset + 1]} << 16) |
                              (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]});
}

// The size characters from offset on, NULs included, so a padded name compares in full.
std::string TextAt(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// The bank chunk saved at the end of a take carries what the take left
// behind (the frames the stub has seen, which no parameter holds) and a
// render from it starts where the take ended.
TEST_F(RenderCommandTest, BankChunkCarriesTheEndOfTheTake) {
  const RunResult take =
      RunRender({"--plugin", "$STUB", "--program", "1", "--set", "Level=0.8", "--tail", "0.5",
                 "$DIR/in.wav", "-o", "$DIR/a.wav", "--save-state", "$DIR/take.fxb"},
                dir_);
  ASSERT_EQ(take.status, 0) << take.err;
  const std::vector<uint8_t> file = toolstest::ReadBytes(dir_.File("take.fxb"));
  // Every read below ends by byte 164, the first four bytes of the chunk, so this keeps them
  // inside the vector.
  ASSERT_GE(file.size(), 164u);
  EXPECT_EQ(TextAt(file, 0, 4), "CcnK");
  EXPECT_EQ(IntAt(file, 4), static_cast<int32_t>(file.size() - 8));
  EXPECT_EQ(TextAt(file, 8, 4), "FBCh");
  EXPECT_EQ(IntAt(file, 12), 2);
  EXPECT_EQ(TextAt(file, 16, 4), "Chnk");
  EXPECT_EQ(IntAt(file, 20), 3) << "the stub's version";
  EXPECT_EQ(IntAt(file, 24), 3) << "its programs";
  EXPECT_EQ(IntAt(file, 28), 1) << "the current program";
  // The chunk's bytes run from 160 to the end, so its size is the file size less 160.
  EXPECT_EQ(IntAt(file, 156), static_cast<int32_t>(file.size() - 160));
  EXPECT_EQ(TextAt(file, 160, 4), "STBk") << "the stub's own bank chunk";

  // Tone is set after the load, so it overrides the state. Level, the current program and the
  // stub's frame count must come from the file.
  const RunResult listed = RunRender({"--plugin", "$STUB", "--load-state", "$DIR/take.fxb", "--set",
                                      "Tone=0.125", "--list-params", "--list-programs"},
                                     dir_);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(LineWith(listed.out, "Stub B").find("*"), std::string::npos) << listed.out;
  EXPECT_NE(LineWith(listed.out, "Level").find("0.800"), std::string::npos) << listed.out;
  EXPECT_NE(LineWith(listed.out, "Tone").find("0.125"), std::string::npos) << listed.out;
  // The take's length: 22050 input frames plus 0.5 s of tail at 44100 Hz, 44100 in all.
  const std::string frames = std::to_string(kInputFrames + kInputRate / 2);
  EXPECT_NE(LineWith(listed.out, "Frames Seen").find(frames), std::string::npos) << listed.out;

  // The stub plays half its Level: 0.4 from the loaded program, 0.25 from
  // its first program.
  ASSERT_EQ(RunRender({"--plugin", "$STUB", "--load-state", "$DIR/take.fxb", "--tail", "0",
                       "$DIR/in.wav", "-o", "$DIR/b.wav"},
                      dir_)
                .status,
            0);
  toolstest::Audio again;
  ASSERT_TRUE(toolstest::ReadAudio(dir_.File("b.wav"), &again));
  // The stub writes two channels. The first frame of one and the last frame of the other both play
  // the loaded level, so it holds from the start to the end of a render with no tail.
  ASSERT_EQ(again.channels.size(), 2u);
  EXPECT_EQ(again.channels[0].front(), 0.4f);
  EXPECT_EQ(again.channels[1].back(), 0.4f);
}

// Saved with program 2 current and Tone changed, a program chunk file holds only that program.
// Loading it changes program 0, the current program of a fresh instance, name included, and leaves
// program 2 as it was.
TEST_F(RenderCommandTest, ProgramChunkLoadsIntoTheCurrentProgram) {
  const RunResult saved = RunRender(
      {"--plugin", "$STUB", "--program", "2", "--set", "Tone=0.25", "--save-state", "$DIR/p.fxp"},
      dir_);
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::vector<uint8_t> file = toolstest::ReadBytes(dir_.File("p.fxp"));
  // The reads below end at byte 64, the first four bytes of the chunk.
  ASSERT_GE(file.size(), 64u);
  EXPECT_EQ(TextAt(file, 8, 4), "FPCh");
  EXPECT_EQ(IntAt(file, 12), 1);
  EXPECT_EQ(IntAt(file, 24), 3) << "its parameters";
  // The name field is 28 bytes, here six letters padded with 22 NULs.
  EXPECT_EQ(TextAt(file, 28, 28), std::string("Stub C") + std::string(22, '\0'));
  // In a program file the chunk's size sits at 56, after the name, and its bytes begin at 60.
  EXPECT_EQ(IntAt(file, 56), static_cast<int32_t>(file.size() - 60));
  EXPECT_EQ(TextAt(file, 60, 4), "STPg") << "the stub's own program chunk";

  const RunResult listed = RunRender(
      {"--plugin", "$STUB", "--load-state", "$DIR/p.fxp", "--list-params", "--list-programs"},
      dir_);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("*   0  Stub C\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("    2  Stub C\n"), std::string::npos) << listed.out;
  // Level shows 1.000 and Tone the 0.25 that was set, both restored from the chunk.
  EXPECT_NE(LineWith(listed.out, "Level").find("1.000"), std::string::npos) << listed.out;
  EXPECT_NE(LineWith(listed.out, "Tone").find("0.250"), std::string::npos) << listed.out;
}

}  // namespace
