// The encoding tool as the build runs it: bad input gets one error line that
// names the file and the problem, a non-zero exit, and no output.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/rle_picture.h"

namespace {

// mkdtemp fills in the XXXXXX of the writable array and creates that folder; without it no test
// can run, so failure aborts the program.
std::string TempDir() {
  char path[] = "/tmp/rle-encode-test-XXXXXX";
  if (!mkdtemp(path)) abort();
  return path;
}

// Writes a greyscale PNG through libpng's simplified API: pixel i in row order gets grey i / 3,
// kept to its low 8 bits, so levels go 0, 0, 0, 1, 1, 1 and wrap after 768 pixels.
void WritePng(const std::string &path, uint32_t width, uint32_t height) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_GRAY;
  // Sized in size_t so the pixel count is not formed in 32 bits.
  std::vector<uint8_t> gray((size_t)width * height);
  for (size_t i = 0; i < gray.size(); i++) gray[i] = (uint8_t)(i / 3);
  // A row stride of 0 lets libpng take the stride from width and format; a failed ASSERT here
  // returns only from this helper, not from the calling test.
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, gray.data(), 0, nullptr)) << png.message;
}

// The unnamed stream closes at the end of this statement, so the bytes are on disk before the next
// step; an existing file is truncated.
void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// True for any path stat can see, folders included.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Sorted so that two listings compare equal whatever order readdir gives; . and .. are dropped,
// and a folder that cannot be opened lists as empty.
std::vector<std::string> DirEntries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d ? readdir(d) : nullptr)
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// exit_code is -1 when the tool did not exit normally, which matches no expected code.
struct ToolRun {
  int exit_code;
  std::string err;
};

// Runs the built tool through the shell with stderr sent to a file beside the folder, e.g.
// /tmp/rle-encode-test-ab12Cd/../rle-encode-test-ab12Cd.stderr, so the folder listings the tests
// compare never include it.
ToolRun RunTool(const std::string &dir, const std::string &args) {
  std::string err_path = dir + "/../" + dir.substr(dir.rfind('/') + 1) + ".stderr";
  std::string command = std::string(RLE_ENCODE_PATH) + " " + args + " 2>" + err_path;
  int status = system(command.c_str());
  // system returns a wait status, not the exit code; the macros unpack it.
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(err_path)};
  remove(err_path.c_str());
  return run;
}

// The picture matches --size, so the tool must succeed silently and its output must decode to
// exactly 524 x 506 pixels followed by the end marker.
TEST(RleEncodeTool, EncodesAGoodPicture) {
  std::string dir = TempDir();
  WritePng(dir + "/in.png", 524, 506);
  ToolRun run = RunTool(dir, "--size 524x506 " + dir + "/in.png " + dir + "/out.rle");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string out = ReadBytes(dir + "/out.rle");
  // Checked first so the header readers below stay within the bytes read.
  ASSERT_GT(out.size(), (size_t)RleHeaderSize);
  const uint8_t *bytes = (const uint8_t *)out.data();
  EXPECT_EQ(RlePictureWidth(bytes), 524u);
  EXPECT_EQ(RlePictureHeight(bytes), 506u);
  std::vector<uint32_t> pixels(524 * 506);
  RleStop stop;
  // 524 x 506 pixels at 4 bytes each is 1,060,576 bytes.
  EXPECT_EQ(DecodeRlePicture(bytes + RleHeaderSize, out.size() - RleHeaderSize, pixels.data(),
                             pixels.size(), &stop), 524u * 506u * 4u);
  EXPECT_EQ(stop, RleStopEndMarker);
  // Grey 0..255 in steps of one every three pixels: blue = green = red.
  EXPECT_EQ(pixels[0], 0u);
  // Pixel 3 is the first whose grey is 1 (3 / 3), copied into blue, green and red.
  EXPECT_EQ(pixels[3], 0x010101u);
  EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"in.png", "out.rle"}));
  system(("rm -rf " + dir).c_str());
}

TEST(RleEncodeTool, BadInputFailsCleanly) {
  struct Row {
    const char *name;
    void (*make)(const std::string &dir);  // makes in.png (or not)
    const char *args;                      // $ stands for the folder
    const char *file;                      // the file the error names
    const char *problem;
  };
  const Row rows[] = {
      {"missing file", [](const std::string &) {}, "$/in.png $/out.rle", "$/in.png", "cannot open"},
      {"a folder", [](const std::string &d) { mkdir((d + "/in.png").c_str(), 0755); },
       "$/in.png $/out.rle", "$/in.png", "cannot read"},
      {"empty file", [](const std::string &d) { WriteBytes(d + "/in.png", ""); }, "$/in.png $/out.rle",
       "$/in.png", "not a PNG file"},
      {"a text file", [](const std::string &d) { WriteBytes(d + "/in.png", "hello, picture\n"); },
       "$/in.png $/out.rle", "$/in.png", "not a PNG file"},
      {"truncated PNG",
       [](const std::string &d) {
         // A 60-byte prefix keeps the whole 8-byte PNG signature, which sets this input apart from
         // the empty and text files expecting "not a PNG file".
         WritePng(d + "/full.png", 64, 64);
         WriteBytes(d + "/in.png", ReadBytes(d + "/full.png").substr(0, 60));
         // The full copy goes so the listing taken before the run holds only in.png and out.rle.
         remove((d + "/full.png").c_str());
       },
       "$/in.png $/out.rle", "$/in.png", "unreadable PNG"},
      {"over 65,535 pixels wide", [](const std::string &d) { WritePng(d + "/in.png", 70000, 1); },
       "$/in.png $/out.rle", "$/in.png", "over 65,535 pixels on a side"},
      {"over 65,535 pixels high", [](const std::string &d) { WritePng(d + "/in.png", 1, 65536); },
       "$/in.png $/out.rle", "$/in.png", "over 65,535 pixels on a side"},
      {"wrong size", [](const std::string &d) { WritePng(d + "/in.png", 10, 10); },
       "--size 524x506 $/in.png $/out.rle", "$/in.png", "picture is 10 x 10 pixels, the installer needs 524 x 506"},
      {"one row short", [](const std::string &d) { WritePng(d + "/in.png", 524, 505); },
       "--size 524x506 $/in.png $/out.rle", "$/in.png", "picture is 524 x 505 pixels"},
      {"output folder missing", [](const std::string &d) { WritePng(d + "/in.png", 4, 4); },
       "$/in.png $/nowhere/out.rle", "$/nowhere/out.rle", "cannot create"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string dir = TempDir();
    row.make(dir);
    // An older output must survive a failed run unchanged.
    WriteBytes(dir + "/out.rle", "older output");
    // Taken after the older output is planted, so the comparison below covers it too.
    std::vector<std::string> before = DirEntries(dir);
    // Replaces each $ with the folder path, searching again from the start after each replacement.
    auto expand = [&dir](const char *text) {
      std::string s = text;
      for (size_t at; (at = s.find('$')) != std::string::npos;) s.replace(at, 1, dir);
      return s;
    };
    ToolRun run = RunTool(dir, expand(row.args));
    EXPECT_EQ(run.exit_code, 1);
    std::string want = "rle_encode: " + expand(row.file) + ": ";
    // compare gives 0 only when the error text begins with exactly this prefix; a shorter text
    // gives non-zero.
    EXPECT_EQ(run.err.compare(0, want.size(), want), 0) << run.err;
    EXPECT_NE(run.err.find(row.problem), std::string::npos) << run.err;
    // One newline that is also the last character means the error is exactly one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(ReadBytes(dir + "/out.rle"), "older output");
    // Equal sorted listings show that no other file, temporary or partial, was left behind.
    EXPECT_EQ(DirEntries(dir), before) << "the tool left a file behind";
    system(("rm -rf " + dir).c_str());
  }
}

// Bad arguments must exit with 2, apart from bad input's 1, and name the tool: no arguments, one
// path, a size without x, a zero side, a side over 65,535, and three paths.
TEST(RleEncodeTool, BadArgumentsShowUsage) {
  // Only the stderr file's name comes from this folder; none of the named files are made, so the
  // rows test the arguments alone.
  std::string dir = TempDir();
  const char *rows[] = {"", "onlyone.png", "--size 524 a.png b.rle", "--size 0x5 a.png b.rle",
                        "--size 70000x5 a.png b.rle", "a b c"};
  for (const char *args : rows) {
    SCOPED_TRACE(args);
    ToolRun run = RunTool(dir, args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("rle_encode"), std::string::npos);
  }
  system(("rm -rf " + dir).c_str());
}

}  // namespace
