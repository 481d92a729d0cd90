// The preset and bank file reader and writer on files made here: the layout
// byte for byte (big-endian fields at their offsets), every kind written and
// read back, and writes that must fail without leaving a file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/tools/TestFiles.h"
#include "tools/vsthost/StateFile.h"

namespace {

using toolstest::TempDir;
using vsthost::ProgramValues;
using vsthost::StateFile;
using vsthost::StateKind;

// VstFourCC puts the first character in the most significant byte, so the id appears in the file
// as the four letters in the order given.
constexpr VstInt32 kId = VstFourCC('V', 'l', 't', 'n');
// A version whose four bytes differ shows their order in the file.
constexpr VstInt32 kVersion = 0x01020304;

// Joins the parts in the order listed, so an expected file can be written field by field, each
// with its own comment.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Checks a single program of plain parameters against bytes spelled out here rather than built by
// the toolstest helpers. A mistake shared by the writer and those helpers would not show up in the
// other tests.
TEST(StateFileLayout, ProgramOfParametersByteForByte) {
  TempDir dir;
  StateFile state;
  state.kind = StateKind::Program;
  state.pluginId = kId;
  state.pluginVersion = kVersion;
  state.programs = {{"Tape 1", {0.5f, 0.25f, 1.0f}}};
  std::string error;
  ASSERT_TRUE(vsthost::WriteStateFile(dir.File("p.fxp"), state, &error)) << error;

  const std::vector<uint8_t> expected = Concat({
      {'C', 'c', 'n', 'K'},
      {0, 0, 0, 60},  // byteSize: 28 + 28 + 3 * 4 - 8
      {'F', 'x', 'C', 'k'},
      {0, 0, 0, 1},  // version
      {'V', 'l', 't', 'n'},
      {1, 2, 3, 4},  // fxVersion
      {0, 0, 0, 3},  // numParams
      {'T', 'a', 'p', 'e', ' ', '1'},
      std::vector<uint8_t>(22, 0),  // the rest of prgName[28]
      {0x3f, 0x00, 0x00, 0x00},     // 0.5f
      {0x3e, 0x80, 0x00, 0x00},     // 0.25f
      {0x3f, 0x80, 0x00, 0x00},     // 1.0f
  });
  EXPECT_EQ(toolstest::ReadBytes(dir.File("p.fxp")), expected);
}

// The current program 258 is 0x00000102, so it lands as 0,0,1,2 at the start of future[]. The 124
// zero bytes that follow fill the rest of that 128-byte field.
TEST(StateFileLayout, BankChunkByteForByte) {
  TempDir dir;
  StateFile state;
  state.kind = StateKind::BankChunk;
  state.pluginId = kId;
  state.pluginVersion = kVersion;
  state.chunkCount = 12;
  state.currentProgram = 258;
  state.chunk = {0xde, 0xad, 0xbe};
  std::string error;
  ASSERT_TRUE(vsthost::WriteStateFile(dir.File("b.fxb"), state, &error)) << error;

  const std::vector<uint8_t> expected = Concat({
      {'C', 'c', 'n', 'K'},
      {0, 0, 0, 155},  // byteSize: 28 + 128 + 4 + 3 - 8
      {'F', 'B', 'C', 'h'},
      {0, 0, 0, 2},  // version 2: future[] starts with the current program
      {'V', 'l', 't', 'n'},
      {1, 2, 3, 4},
      {0, 0, 0, 12},  // numPrograms
      {0, 0, 1, 2},   // currentProgram 258
      std::vector<uint8_t>(124, 0),
      {0, 0, 0, 3},  // chunkSize
      {0xde, 0xad, 0xbe},
  });
  EXPECT_EQ(toolstest::ReadBytes(dir.File("b.fxb")), expected);
}

// ---- Every kind written, compared with a file laid out by hand, and read back

struct KindCase {
  // Used both for the gtest case name, through the lambda at the end of the instantiation, and by
  // PrintTo.
  const char* name;
  StateFile state;
  // The whole file as built by the toolstest helpers, which write the layout independently of
  // vsthost.
  std::vector<uint8_t> expected;
};

// Without this, gtest would print a failing parameter as the raw bytes of its state and expected
// vectors.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

// A current of -1 means no current program. A bank then takes version 1 with an all-zero future[],
// as BankFileBytes does for a negative current.
StateFile Make(StateKind kind, std::vector<ProgramValues> programs, int current = -1,
               std::vector<uint8_t> chunk = {}, VstInt32 chunkCount = 0) {
  StateFile state;
  state.kind = kind;
  state.pluginId = kId;
  state.pluginVersion = kVersion;
  state.programs = std::move(programs);
  state.currentProgram = current;
  state.chunk = std::move(chunk);
  state.chunkCount = chunkCount;
  return state;
}

// Each byte is i * 7 + 1 cut to 8 bits (1, 8, 15, ..., 253, then 4 at i = 37), so a chunk that is
// shifted, cut short or reordered differs from the expected bytes.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

class StateFileKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(StateFileKindTest, WritesTheLayoutAndReadsItBack) {
  const KindCase& c = GetParam();
  TempDir dir;
  // Every kind is written under the same .fxb name and must still give its own layout. This shows
  // that the writer picks the layout from state.kind and not from the extension.
  const std::string path = dir.File("state.fxb");
  std::string error;
  ASSERT_TRUE(vsthost::WriteStateFile(path, c.state, &error)) << error;
  EXPECT_EQ(toolstest::ReadBytes(path), c.expected);
  // A successful write must leave no path + ".tmp" behind; the failure test below shows the writer
  // goes through that name.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  StateFile read;
  ASSERT_TRUE(vsthost::ReadStateFile(path, &read, &error)) << error;
  EXPECT_EQ(read.kind, c.state.kind);
  EXPECT_EQ(read.pluginId, kId);
  EXPECT_EQ(read.pluginVersion, kVersion);
  EXPECT_EQ(read.currentProgram, c.state.currentProgram);
  EXPECT_EQ(read.chunk, c.state.chunk);
  // The reader's chunkCount is compared only for the chunk kinds; for the other kinds its value is
  // not checked.
  if (c.state.kind == StateKind::ProgramChunk || c.state.kind == StateKind::BankChunk) {
    EXPECT_EQ(read.chunkCount, c.state.chunkCount);
  }
  ASSERT_EQ(read.programs.size(), c.state.programs.size());
  for (size_t i = 0; i < read.programs.size(); ++i) {
    // A name longer than the field keeps its first 27 characters.
    EXPECT_EQ(read.programs[i].name, c.state.programs[i].name.substr(0, 27));
    EXPECT_EQ(read.programs[i].values, c.state.programs[i].values);
  }
}

// At 34 characters it is longer than the 27 that fit before the name field's closing zero. Both
// the writer and StateBytes::Name must cut it.
const std::string kLongName = "A name longer than the field holds";

// Covers bank versions 1 and 2, empty names, parameters and banks, and chunks of 1000 and 70000
// bytes. The second is beyond what 16 bits can count, so every byte of the size fields is
// exercised.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StateFileKindTest,
    testing::Values(
        KindCase{"Program", Make(StateKind::Program, {{"Slap", {0.0f, 1.0f, 0.125f}}}),
                 toolstest::ProgramFileBytes("Vltn", kVersion, "Slap", {0.0f, 1.0f, 0.125f})},
        KindCase{"ProgramWithoutParameters", Make(StateKind::Program, {{"", {}}}),
                 toolstest::ProgramFileBytes("Vltn", kVersion, "", {})},
        KindCase{"LongName", Make(StateKind::Program, {{kLongName, {0.5f}}}),
                 toolstest::ProgramFileBytes("Vltn", kVersion, kLongName, {0.5f})},
        KindCase{"BankWithCurrentProgram",
                 Make(StateKind::Bank, {{"One", {0.1f, 0.2f}}, {"Two", {0.3f, 0.4f}}}, 1),
                 toolstest::BankFileBytes("Vltn", kVersion, 1, {"One", "Two"},
                                          {{0.1f, 0.2f}, {0.3f, 0.4f}})},
        KindCase{"BankOfVersion1", Make(StateKind::Bank, {{"Only", {0.75f}}}),
                 toolstest::BankFileBytes("Vltn", kVersion, -1, {"Only"}, {{0.75f}})},
        KindCase{"EmptyBank", Make(StateKind::Bank, {}),
                 toolstest::BankFileBytes("Vltn", kVersion, -1, {}, {})},
        KindCase{"ProgramChunk",
                 Make(StateKind::ProgramChunk, {{"Loop", {}}}, -1, Pattern(1000), 84),
                 toolstest::ChunkFileBytes(false, "Vltn", kVersion, 84, "Loop", Pattern(1000))},
        KindCase{"EmptyProgramChunk", Make(StateKind::ProgramChunk, {{"", {}}}, -1, {}, 3),
                 toolstest::ChunkFileBytes(false, "Vltn", kVersion, 3, "", {})},
        KindCase{"BankChunk", Make(StateKind::BankChunk, {}, 0, Pattern(70000), 12),
                 toolstest::ChunkFileBytes(true, "Vltn", kVersion, 12, "", Pattern(70000))}),
    [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// ---- Writes that fail -------------------------------------------------------

// The byteSize and chunkSize fields are signed 32-bit: a bigger chunk is
// refused before a byte is written (or read from the chunk).
TEST(StateFileWrite, RefusesMoreThanTwoGibibytes) {
  TempDir dir;
  // The chunk stays empty in the state because this overload of WriteStateFile takes the chunk as
  // a pointer and a size.
  StateFile state = Make(StateKind::BankChunk, {}, 0, {}, 12);
  const uint8_t byte = 0;
  const std::string path = dir.File("huge.fxb");
  std::string error;
  // A size of 2^31 = 2147483648 is only claimed: &byte points at one byte, so the test passes only
  // if the size is refused first. With the 160-byte bank chunk header (28 + 128 + 4), the total is
  // the 2147483808 in the message.
  EXPECT_FALSE(vsthost::WriteStateFile(path, state, &byte, size_t{1} << 31, &error));
  EXPECT_EQ(error, path +
                       ": cannot be written: its 2147483808 bytes are more than the 2 GiB a "
                       "preset or bank file can hold");
  // The refusal happens before anything is created, so neither the file nor a temporary appears.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A write that fails part way (here the disk is full) leaves the file that
// was there as it was, and no temporary file.
TEST(StateFileWrite, FailureLeavesTheOldFileAndNoTemporary) {
  // Every write to /dev/full fails with ENOSPC, which gives a disk-full failure on demand.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string path = dir.File("kept.fxp");
  const std::vector<uint8_t> old = toolstest::ProgramFileBytes("Vltn", 1, "Old", {0.5f});
  ASSERT_TRUE(toolstest::WriteBytes(path, old));
  // The temporary name is a link to /dev/full, so the writer's output goes there and fails. The
  // old file under path must stay intact.
  std::filesystem::create_symlink("/dev/full", path + ".tmp");

  StateFile state = Make(StateKind::ProgramChunk, {{"New", {}}}, -1, Pattern(100000), 1);
  std::string error;
  EXPECT_FALSE(vsthost::WriteStateFile(path, state, &error));
  EXPECT_EQ(error, path + ": cannot write it: No space left on device");
  EXPECT_EQ(toolstest::ReadBytes(path), old);
  // symlink_status looks at the link itself. exists(path + ".tmp") alone would follow it to
  // /dev/full, which always exists.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));
}

TEST(StateFileWrite, NamesTheFileItCannotMake) {
  TempDir dir;
  // The parent directories do not exist, so opening the output fails with ENOENT before any data
  // is written.
  const std::string path = dir.File("no/such/dir.fxp");
  std::string error;
  EXPECT_FALSE(vsthost::WriteStateFile(path, Make(StateKind::Program, {{"", {}}}), &error));
  EXPECT_EQ(error, path + ": cannot write it: No such file or directory");
}

TEST(PluginIdText, ShowsFourPrintableCharactersElseTheNumber) {
  EXPECT_EQ(vsthost::PluginIdText(VstFourCC('Z', 'M', 'D', 'L')), "'ZMDL'");
  EXPECT_EQ(vsthost::PluginIdText(VstFourCC('a', ' ', '~', '9')), "'a ~9'");
  // 1234 is bytes 0,0,4,0xD2 and -1 is four 0xFF bytes. Neither is four printable characters, so
  // each is shown as a signed decimal number.
  EXPECT_EQ(vsthost::PluginIdText(1234), "1234");
  EXPECT_EQ(vsthost::PluginIdText(-1), "-1");
}

}  // namespace
