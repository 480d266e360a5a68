// The payload's build tools run as the build runs them: the packer on small
// fixtures (good and bad), the sample generator twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Holds the tool's exit code, or -1 when it did not exit normally, and everything it wrote to
// standard error.
struct ToolResult {
  int exit_code;
  std::string error_text;
};

// Wraps the text in single quotes for the shell and writes each quote inside it as '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s', so the tool gets the whole path as
// one argument.
std::string Quote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Builds one shell command, throws away standard output and sends standard error to error_file,
// then reads that file back. std::system returns a wait status, which WIFEXITED and WEXITSTATUS
// decode.
ToolResult RunTool(const char *tool, const std::vector<std::string> &args, const fs::path &error_file) {
  std::string command = Quote(tool);
  for (const std::string &arg : args) command += " " + Quote(arg);
  command += " >/dev/null 2>" + Quote(error_file.string());
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(error_file)};
}

// 37 small files in a temporary folder, with the list naming them.
struct PackFixture {
  // root is the mkdtemp folder that holds everything else. files is the input folder, out the
  // packer's output folder, and list the list file. folder_template goes to the packer's
  // --template, and names holds the 37 entries in list order.
  fs::path root, files, out, list;
  std::string folder_template = "#:\\Dizu";
  std::vector<std::string> names;
};

// mkdtemp overwrites the XXXXXX in place, which is why the pattern is a writable array. Names
// default to FILE-01.CDB through FILE-37.CDB. Entries 1, 2 and 27 are then replaced, and entry 27
// holds the main program name.
PackFixture MakePackFixture() {
  PackFixture fixture;
  char pattern[] = "/tmp/payload-pack-XXXXXX";
  fixture.root = mkdtemp(pattern);
  fixture.files = fixture.root / "app";
  fixture.out = fixture.root / "out";
  fixture.list = fixture.root / "payload.list";
  fs::create_directories(fixture.files);
  for (int i = 1; i <= 37; i++) {
    char name[16];
    snprintf(name, sizeof name, "FILE-%02d.CDB", i);
    fixture.names.push_back(name);
  }
  fixture.names[0] = "SETTINGS.FNT";  // the longest name form, 12 characters
  fixture.names[1] = "E.cdb";         // the shortest
  fixture.names[26] = "Dizu.EXE";
  for (size_t i = 0; i < fixture.names.size(); i++) {
    // Entry 2 is empty: it still gets a stream of its own.
    std::string contents;
    // File i gets 50 + 7i letters taken from 'A' + (n * i) mod 26. File 0 is 50 'A's, because n *
    // 0 is always 0, and the n loop never runs for i == 1.
    for (size_t n = 0; i != 1 && n < 50 + i * 7; n++) contents += (char)('A' + (n * i) % 26);
    WriteText(fixture.files / fixture.names[i], contents);
  }
  return fixture;
}

// The list opens with a comment line and a blank line, and each name is indented and ends in CRLF.
// This way every run of the packer also reads comments, blank lines, leading blanks and carriage
// returns.
void WriteList(const PackFixture &fixture) {
  std::string text = "# fixture\n\n";
  for (const std::string &name : fixture.names) text += "  " + name + "\r\n";
  WriteText(fixture.list, text);
}

// Passes the list, the input folder, the template and the output folder. The packer's standard
// error goes to stderr.txt in the fixture root.
ToolResult RunPacker(const PackFixture &fixture) {
  return RunTool(DIZU_PACK_PAYLOAD,
                 {"--list", fixture.list.string(), "--dir", fixture.files.string(), "--template",
                  fixture.folder_template, "--out",
                  fixture.out.string()},
                 fixture.root / "stderr.txt");
}

// Each test gets a fresh fixture, and its whole folder is removed afterwards.
class PackPayload : public ::testing::Test {
 protected:
  void SetUp() override { fixture = MakePackFixture(); }
  void TearDown() override { fs::remove_all(fixture.root); }
  PackFixture fixture;
};

// One row per rule the packer enforces: how the good fixture is spoilt and
// what the one error line must say.
struct BadInput {
  // Names the rule for the scoped trace.
  const char *rule;
  std::function<void(PackFixture &)> spoil;
  // Each fragment must appear somewhere in the line.
  std::vector<std::string> expected;  // fragments of the error line
};

// Entry numbers in the messages are 1-based, so index 4 is reported as "entry 5".
const BadInput BadInputs[] = {
    {"36 entries", [](PackFixture &f) { f.names.pop_back(); }, {"36 entries", "exactly 37"}},
    {"38 entries", [](PackFixture &f) { f.names.push_back("EXTRA.CDB"); }, {"38 entries", "exactly 37"}},
    {"base longer than 8", [](PackFixture &f) { f.names[4] = "NINECHARS.CDB"; },
     {"entry 5 \"NINECHARS.CDB\"", "8.3"}},
    {"empty base", [](PackFixture &f) { f.names[4] = ".CDB"; }, {"entry 5 \".CDB\"", "8.3"}},
    {"no extension", [](PackFixture &f) { f.names[4] = "README"; }, {"entry 5 \"README\"", "8.3"}},
    {"two-letter extension", [](PackFixture &f) { f.names[4] = "DATA.DB"; }, {"entry 5", "8.3"}},
    {"four-letter extension", [](PackFixture &f) { f.names[4] = "DATA.CDBX"; }, {"entry 5", "8.3"}},
    {"digit in the extension", [](PackFixture &f) { f.names[4] = "DATA.DB1"; }, {"entry 5", "8.3"}},
    {"underscore", [](PackFixture &f) { f.names[4] = "MY_DATA.CDB"; }, {"entry 5", "8.3"}},
    {"blank inside", [](PackFixture &f) { f.names[4] = "MY DATA.CDB"; }, {"entry 5", "8.3"}},
    {"two points", [](PackFixture &f) { f.names[4] = "A.B.CDB"; }, {"entry 5", "8.3"}},
    {"folder in the name", [](PackFixture &f) { f.names[4] = "X\\A.CDB"; }, {"entry 5", "8.3"}},
    {"non-ASCII letter", [](PackFixture &f) { f.names[4] = "D\xC3\x84TA.CDB"; }, {"entry 5", "8.3"}},
    {"same name in another case",
     [](PackFixture &f) {
       // The file is copied as well, so both names exist on disk and only the case rule can refuse
       // the list.
       f.names[30] = "file-04.cdb";
       fs::copy_file(f.files / "FILE-04.CDB", f.files / "file-04.cdb");
     },
     {"entry 31 \"file-04.cdb\"", "entry 4 \"FILE-04.CDB\"", "case is ignored"}},
    {"entry 27 in another case",
     [](PackFixture &f) {
       // The file is renamed on disk too, so the only fault left is the case of the name.
       fs::rename(f.files / "Dizu.EXE", f.files / "DIZU.EXE");
       f.names[26] = "DIZU.EXE";
     },
     {"entry 27 \"DIZU.EXE\"", "\"Dizu.EXE\""}},
    {"main program not at entry 27",
     [](PackFixture &f) { std::swap(f.names[26], f.names[27]); },
     {"entry 27 \"FILE-28.CDB\"", "\"Dizu.EXE\""}},
    {"missing file", [](PackFixture &f) { fs::remove(f.files / "FILE-09.CDB"); },
     {"entry 9 \"FILE-09.CDB\"", "cannot read", "No such file"}},
    {"folder instead of a file",
     [](PackFixture &f) {
       // A folder now stands where the file was, under the same name.
       fs::remove(f.files / "FILE-09.CDB");
       fs::create_directory(f.files / "FILE-09.CDB");
     },
     {"entry 9", "cannot read", "not a regular file"}},
    {"4 GiB file", [](PackFixture &f) { fs::resize_file(f.files / "FILE-12.CDB", 1ull << 32); },
     {"entry 12", "4294967296 bytes", "4 GiB"}},
    {"path one byte over 255",
     // 242 + "\" + 12 + NUL = 256 with the 12-character name of entry 1
     [](PackFixture &f) { f.folder_template = "#:\\" + std::string(239, 'x'); },
     {"entry 1 \"SETTINGS.FNT\"", "256 bytes", "255"}},
    {"missing list", [](PackFixture &f) { f.list = f.root / "nothing.list"; },
     {"nothing.list", "cannot read the list"}},
};

// Each row builds its own fixture, writes the list, spoils it, then writes the list again so that
// changed names reach the file. The missing-list row points list at a file that does not exist,
// and the exists check keeps that file from being made.
TEST_F(PackPayload, RefusesBadInputWithOneLineAndNoOutput) {
  for (const BadInput &bad : BadInputs) {
    SCOPED_TRACE(bad.rule);
    PackFixture spoilt = MakePackFixture();
    WriteList(spoilt);
    bad.spoil(spoilt);
    if (fs::exists(spoilt.list)) WriteList(spoilt);
    ToolResult result = RunPacker(spoilt);
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_FALSE(result.error_text.empty());
    // The only newline must be the last character, which makes it exactly one line.
    EXPECT_EQ(result.error_text.find('\n'), result.error_text.size() - 1) << result.error_text;
    EXPECT_EQ(result.error_text.rfind("pack_payload: ", 0), 0u) << result.error_text;
    for (const std::string &fragment : bad.expected)
      EXPECT_NE(result.error_text.find(fragment), std::string::npos)
          << "missing \"" << fragment << "\" in: " << result.error_text;
    // Neither output nor its temporary file may be left behind after a refusal.
    EXPECT_FALSE(fs::exists(spoilt.out / "payload.bin"));
    EXPECT_FALSE(fs::exists(spoilt.out / "payload_table.cpp"));
    EXPECT_FALSE(fs::exists(spoilt.out / "payload.bin.tmp"));
    EXPECT_FALSE(fs::exists(spoilt.out / "payload_table.cpp.tmp"));
    fs::remove_all(spoilt.root);
  }
}

// One row of the generated table: the name, the two sizes and the offset into payload.bin.
struct TableRow {
  std::string name;
  uint32_t packed_size, unpacked_size, offset;
};

// Matches rows written as {"name", Nu, Nu, PayloadData + Nu}. A row in any other form is skipped,
// and the count check of 37 then fails.
std::vector<TableRow> ParseTable(const std::string &table) {
  std::vector<TableRow> rows;
  std::regex row_pattern(R"re(\{"([^"]+)", (\d+)u, (\d+)u, PayloadData \+ (\d+)u\})re");
  for (std::sregex_iterator it(table.begin(), table.end(), row_pattern), end; it != end; ++it)
    rows.push_back({(*it)[1], (uint32_t)std::stoul((*it)[2]), (uint32_t)std::stoul((*it)[3]),
                    (uint32_t)std::stoul((*it)[4])});
  return rows;
}

// Each stream is found by its offset and must open with 78 9C. It must inflate to its source file
// and use exactly packed_size bytes of input.
TEST_F(PackPayload, PacksEveryFileIntoStreamsBackToBack) {
  // The longest name fits exactly: 241 + "\" + 12 + NUL = 255.
  fixture.folder_template = "#:\\" + std::string(238, 'x');
  WriteList(fixture);
  ToolResult result = RunPacker(fixture);
  ASSERT_EQ(result.exit_code, 0) << result.error_text;
  EXPECT_EQ(result.error_text, "");

  std::string block = ReadText(fixture.out / "payload.bin");
  std::vector<TableRow> rows = ParseTable(ReadText(fixture.out / "payload_table.cpp"));
  ASSERT_EQ(rows.size(), 37u);
  uint32_t offset = 0;
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].name, fixture.names[i]);
    EXPECT_EQ(rows[i].offset, offset);
    ASSERT_LE((size_t)offset + rows[i].packed_size, block.size());
    const unsigned char *stream = (const unsigned char *)block.data() + offset;
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x9C);
    std::string source = ReadText(fixture.files / rows[i].name);
    EXPECT_EQ(rows[i].unpacked_size, source.size());
    // The buffer has one byte of room beyond the source size, so an output one byte too long shows
    // up in the comparison.
    std::vector<unsigned char> inflated(source.size() + 1);
    uLongf produced = (uLongf)inflated.size();
    uLong consumed = rows[i].packed_size;
    ASSERT_EQ(uncompress2(inflated.data(), &produced, stream, &consumed), Z_OK);
    EXPECT_EQ(consumed, rows[i].packed_size);
    EXPECT_EQ(std::string(inflated.begin(), inflated.begin() + produced), source);
    offset += rows[i].packed_size;
  }
  // The streams together must cover the whole block, so the offsets add up to its size.
  EXPECT_EQ(offset, block.size());
  EXPECT_EQ(rows[1].unpacked_size, 0u);  // the empty file
  EXPECT_GT(rows[1].packed_size, 0u);
}

// After a good run, a run that fails must leave both outputs byte for byte as they were, and leave
// no payload.bin.tmp.
TEST_F(PackPayload, BadInputLeavesEarlierOutputsAlone) {
  WriteList(fixture);
  ASSERT_EQ(RunPacker(fixture).exit_code, 0);
  std::string block = ReadText(fixture.out / "payload.bin");
  std::string table = ReadText(fixture.out / "payload_table.cpp");

  // A changed first file, then a missing last one: the packer stops at the
  // last entry, after it has compressed all the others.
  WriteText(fixture.files / fixture.names[0], "changed");
  fs::remove(fixture.files / fixture.names[36]);
  ASSERT_EQ(RunPacker(fixture).exit_code, 1);
  EXPECT_EQ(ReadText(fixture.out / "payload.bin"), block);
  EXPECT_EQ(ReadText(fixture.out / "payload_table.cpp"), table);
  EXPECT_FALSE(fs::exists(fixture.out / "payload.bin.tmp"));
}

// Runs the generator twice on the real list into separate folders. Each file of the first run must
// equal the file of the same name in the second, and there must be 37 of them.
TEST(MakeSampleApp, WritesTheSameFilesOnEveryRun) {
  char pattern[] = "/tmp/payload-sample-XXXXXX";
  fs::path root = mkdtemp(pattern);
  for (const char *run : {"first", "second"})
    ASSERT_EQ(RunTool(DIZU_MAKE_SAMPLE_APP, {"--list", DIZU_PAYLOAD_LIST, "--out", (root / run).string()},
                      root / "stderr.txt")
                  .exit_code,
              0)
        << ReadText(root / "stderr.txt");
  size_t count = 0;
  for (const fs::directory_entry &file : fs::directory_iterator(root / "first")) {
    SCOPED_TRACE(file.path().filename().string());
    EXPECT_EQ(ReadText(file.path()), ReadText(root / "second" / file.path().filename()));
    count++;
  }
  EXPECT_EQ(count, 37u);
  fs::remove_all(root);
}

// A two-name list must be refused with exit code 1 and an error naming the list and its count, and
// nothing may be written.
TEST(MakeSampleApp, RefusesAListOfAnotherLength) {
  char pattern[] = "/tmp/payload-sample-XXXXXX";
  fs::path root = mkdtemp(pattern);
  WriteText(root / "short.list", "ONLY.FNT\nDizu.EXE\n");
  ToolResult result = RunTool(DIZU_MAKE_SAMPLE_APP, {"--list", (root / "short.list").string(), "--out",
                                                     (root / "out").string()},
                              root / "stderr.txt");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.error_text.find("short.list: 2 entries"), std::string::npos) << result.error_text;
  EXPECT_FALSE(fs::exists(root / "out" / "ONLY.FNT"));
  fs::remove_all(root);
}

// Entry 5 of an otherwise good 37-name list is replaced in turn by a relative path or a dot name.
// Each must be refused by name. out must stay empty, and nothing may appear at root/ESCAPE.CDB,
// where "../ESCAPE.CDB" would land.
TEST(MakeSampleApp, RefusesNamesThatLeaveTheOutputFolder) {
  const char *const bad_names[] = {"../ESCAPE.CDB", "sub/INNER.CDB", "..\\BACK.CDB", "..", "."};
  for (const char *bad_name : bad_names) {
    SCOPED_TRACE(bad_name);
    char pattern[] = "/tmp/payload-sample-XXXXXX";
    fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "out");
    std::string list;
    for (int i = 1; i <= 37; i++) {
      char name[16];
      snprintf(name, sizeof name, "FILE-%02d.CDB", i);
      list += (i == 5 ? std::string(bad_name) : std::string(name)) + "\n";
    }
    WriteText(root / "bad.list", list);
    ToolResult result = RunTool(DIZU_MAKE_SAMPLE_APP,
                                {"--list", (root / "bad.list").string(), "--out", (root / "out").string()},
                                root / "stderr.txt");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.error_text.find(std::string("entry 5 \"") + bad_name + "\": not a plain file name"),
              std::string::npos)
        << result.error_text;
    EXPECT_FALSE(fs::exists(root / "ESCAPE.CDB"));
    EXPECT_TRUE(fs::is_empty(root / "out"));
    fs::remove_all(root);
  }
}

}  // namespace
