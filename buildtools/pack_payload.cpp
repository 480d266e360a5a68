// pack_payload: packs the application's 37 files into the installer's payload.
//
//   pack_payload --list payload.list --dir FOLDER --template "#:\Dizu" --out DIR
//   pack_payload --bench FILE...
//
// Reads the names from the list (one a line; blank lines and lines starting
// with # are skipped), checks them, packs each file of FOLDER into one zlib
// stream (buildtools/payload_stream.h: libdeflate's highest level, inflated
// again with zlib and compared) and writes DIR/payload.bin (the streams back to
// back, in list order) and DIR/payload_table.cpp (the PayloadTable pointing
// into the embedded block; see installer/payload.h). Any bad input stops it
// with one error line naming the entry and the rule; the outputs are then left
// as they were, since both are written to temporaries and renamed only at the end.
//
// --bench packs the given files as the build does and with zlib's compress2
// (levels 6 and 9) and prints the totals and times (tests/bench/payload_size.sh).
#include <zlib.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "buildtools/payload_list.h"
#include "buildtools/payload_stream.h"
#include "installer/payload.h"

namespace fs = std::filesystem;

// The installer forms each path as folder, "\" and name, in 255 bytes with NUL.
enum { PathLimit = 255 };

static void ReportError(const std::string &where, const std::string &problem) {
  fprintf(stderr, "pack_payload: %s: %s\n", where.c_str(), problem.c_str());
}

static std::string DescribeEntry(const std::string &list_path, const PayloadListEntry &entry, size_t index) {
  return list_path + ":" + std::to_string(entry.line_number) + ": entry " + std::to_string(index + 1) +
         " \"" + entry.name + "\"";
}

// 8.3: a base of 1 to 8 letters, digits and hyphens, a point, 3 letters.
static bool IsShortName(const std::string &name) {
  size_t point = name.find('.');
  if (point == std::string::npos || point < 1 || point > 8 || name.size() != point + 4) return false;
  for (size_t i = 0; i < point; i++) {
    unsigned char c = (unsigned char)name[i];
    if (!(isascii(c) && (isalnum(c) || c == '-'))) return false;
  }
  for (size_t i = point + 1; i < name.size(); i++) {
    unsigned char c = (unsigned char)name[i];
    if (!(isascii(c) && isalpha(c))) return false;
  }
  return true;
}

static std::string FoldCase(const std::string &text) {
  std::string folded = text;
  for (char &c : folded) c = (char)toupper((unsigned char)c);
  return folded;
}

static bool CheckList(const std::string &list_path, const std::string &folder_template,
                      const std::vector<PayloadListEntry> &entries) {
  if (entries.size() != PayloadCount) {
    ReportError(list_path, std::to_string(entries.size()) + " entries, the manifest needs exactly " +
                               std::to_string(PayloadCount));
    return false;
  }
  for (size_t i = 0; i < entries.size(); i++) {
    const PayloadListEntry &entry = entries[i];
    if (!IsShortName(entry.name)) {
      ReportError(DescribeEntry(list_path, entry, i),
                  "not an 8.3 name (1 to 8 letters, digits or hyphens, a point, 3 letters)");
      return false;
    }
    for (size_t j = 0; j < i; j++) {
      if (FoldCase(entries[j].name) == FoldCase(entry.name)) {
        ReportError(DescribeEntry(list_path, entry, i),
                    "same name as entry " + std::to_string(j + 1) + " \"" + entries[j].name +
                        "\" when case is ignored");
        return false;
      }
    }
    // A leading # becomes one drive letter, so the template's length stands.
    size_t path_nbytes = folder_template.size() + 1 + entry.name.size() + 1;
    if (path_nbytes > PathLimit) {
      ReportError(DescribeEntry(list_path, entry, i),
                  "path in the folder \"" + folder_template + "\" needs " +
                      std::to_string(path_nbytes) + " bytes with its NUL, more than " +
                      std::to_string((int)PathLimit));
      return false;
    }
  }
  size_t temporary_nbytes = folder_template.size() + 1 + strlen(UnpackTemporaryName) + 1;
  if (temporary_nbytes > PathLimit) {
    ReportError(list_path, "the installer's temporary file \"" + std::string(UnpackTemporaryName) +
                               "\" in the folder \"" + folder_template + "\" needs " +
                               std::to_string(temporary_nbytes) + " bytes with its NUL, more than " +
                               std::to_string((int)PathLimit));
    return false;
  }
  const PayloadListEntry &main_program = entries[MainProgramEntry - 1];
  if (main_program.name != "Dizu.EXE") {
    ReportError(DescribeEntry(list_path, main_program, MainProgramEntry - 1),
                "entry 27 must be the main program \"Dizu.EXE\"");
    return false;
  }
  return true;
}

// Reads one whole file; refuses what the table's 32-bit sizes cannot hold.
static bool ReadEntryFile(const std::string &where, const fs::path &path, std::vector<uint8_t> &bytes) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    ReportError(where, "cannot read " + path.string() + ": " + strerror(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    ReportError(where, "cannot read " + path.string() + ": not a regular file");
    return false;
  }
  if ((uint64_t)info.st_size >= (1ull << 32)) {
    ReportError(where, path.string() + " has " + std::to_string((uint64_t)info.st_size) +
                           " bytes, files must be smaller than 4 GiB");
    return false;
  }
  FILE *in = fopen(path.c_str(), "rb");
  if (!in) {
    ReportError(where, "cannot read " + path.string() + ": " + strerror(errno));
    return false;
  }
  bytes.resize((size_t)info.st_size);
  size_t read_nbytes = bytes.empty() ? 0 : fread(bytes.data(), 1, bytes.size(), in);
  bool failed = ferror(in) || read_nbytes != bytes.size() || fgetc(in) != EOF;
  int saved_errno = errno;
  fclose(in);
  if (failed) {
    ReportError(where, "cannot read " + path.string() + ": " +
                           (saved_errno ? strerror(saved_errno) : "size changed while reading"));
    return false;
  }
  return true;
}

static bool Compress(const std::string &where, const std::vector<uint8_t> &bytes,
                     std::vector<uint8_t> &packed) {
  std::string problem;
  if (!PackEntryStream(bytes, packed, problem)) {
    ReportError(where, problem);
    return false;
  }
  return true;
}

// Packed bytes and seconds of one way of packing, over all the files.
struct BenchFigure {
  uint64_t packed_nbytes;
  double seconds;
};

static bool BenchZlib(const std::vector<std::vector<uint8_t>> &files, int level, BenchFigure &figure) {
  figure = {0, 0};
  auto start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t> &bytes : files) {
    uLongf packed_nbytes = compressBound((uLong)bytes.size());
    std::vector<uint8_t> packed(packed_nbytes);
    if (compress2(packed.data(), &packed_nbytes, bytes.data(), (uLong)bytes.size(), level) != Z_OK) return false;
    figure.packed_nbytes += packed_nbytes;
  }
  figure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

static int Bench(int file_count, char **paths) {
  std::vector<std::vector<uint8_t>> files((size_t)file_count);
  uint64_t unpacked_nbytes = 0;
  for (int i = 0; i < file_count; i++) {
    if (!ReadEntryFile(paths[i], paths[i], files[i])) return 1;
    unpacked_nbytes += files[i].size();
  }
  BenchFigure level6, level9, packer = {0, 0};
  if (!BenchZlib(files, 6, level6) || !BenchZlib(files, 9, level9)) {
    ReportError("--bench", "zlib could not compress a file");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < file_count; i++) {
    std::vector<uint8_t> packed;
    if (!Compress(paths[i], files[i], packed)) return 1;
    packer.packed_nbytes += packed.size();
  }
  packer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  printf("  files                            %d, %llu bytes\n", file_count, (unsigned long long)unpacked_nbytes);
  const struct {
    const char *label;
    const BenchFigure &figure;
  } rows[] = {{"zlib default level (6)", level6},
              {"zlib level 9", level9},
              {"packer (libdeflate 12 + check)", packer}};
  for (const auto &row : rows)
    printf("  %-33s %9llu bytes  %7.3f s\n", row.label, (unsigned long long)row.figure.packed_nbytes,
           row.figure.seconds);
  printf("  packed size, packer / zlib 9     %.3f\n",
         level9.packed_nbytes ? (double)packer.packed_nbytes / level9.packed_nbytes : 0.0);
  printf("  time, packer / zlib 9            %.1f\n",
         level9.seconds > 0 ? packer.seconds / level9.seconds : 0.0);
  return 0;
}

static bool WriteTemporary(const fs::path &path, const std::string &bytes) {
  FILE *out = fopen(path.c_str(), "wb");
  bool written = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out && fclose(out) != 0) written = false;
  if (!written) ReportError(path.string(), std::string("cannot write: ") + strerror(errno));
  return written;
}

int main(int argc, char **argv) {
  if (argc >= 3 && !strcmp(argv[1], "--bench")) return Bench(argc - 2, argv + 2);
  const char *list_arg = nullptr, *dir_arg = nullptr, *template_arg = nullptr, *out_arg = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--list")) list_arg = argv[i + 1];
    else if (!strcmp(argv[i], "--dir")) dir_arg = argv[i + 1];
    else if (!strcmp(argv[i], "--template")) template_arg = argv[i + 1];
    else if (!strcmp(argv[i], "--out")) out_arg = argv[i + 1];
  }
  if (argc != 9 || !list_arg || !dir_arg || !template_arg || !out_arg) {
    fprintf(stderr, "usage: pack_payload --list payload.list --dir FOLDER --template TEMPLATE --out DIR\n"
                    "       pack_payload --bench FILE...\n");
    return 2;
  }
  std::string list_path = list_arg, folder_template = template_arg;
  fs::path folder = dir_arg, out_dir = out_arg;

  std::vector<PayloadListEntry> entries;
  std::string list_error;
  if (!ReadPayloadList(list_path, entries, &list_error)) {
    ReportError(list_path, list_error);
    return 1;
  }
  if (!CheckList(list_path, folder_template, entries)) return 1;

  std::string block, table;
  table += "// Generated by pack_payload from " + fs::path(list_path).filename().string() +
           "; do not edit.\n#include \"installer/payload.h\"\n\n"
           "const PayloadEntry PayloadTable[PayloadCount] = {\n";
  for (size_t i = 0; i < entries.size(); i++) {
    std::string where = DescribeEntry(list_path, entries[i], i);
    std::vector<uint8_t> bytes, packed;
    if (!ReadEntryFile(where, folder / entries[i].name, bytes) || !Compress(where, bytes, packed))
      return 1;
    if ((uint64_t)block.size() + packed.size() >= (1ull << 32)) {
      ReportError(where, "the payload block would reach 4 GiB");
      return 1;
    }
    table += "  {\"" + entries[i].name + "\", " + std::to_string(packed.size()) + "u, " +
             std::to_string(bytes.size()) + "u, PayloadData + " + std::to_string(block.size()) + "u},\n";
    block.append(packed.begin(), packed.end());
  }
  table += "};\n";

  std::error_code error;
  fs::create_directories(out_dir, error);
  if (error) {
    ReportError(out_dir.string(), "cannot create the folder: " + error.message());
    return 1;
  }
  fs::path block_path = out_dir / "payload.bin", table_path = out_dir / "payload_table.cpp";
  fs::path block_temporary = out_dir / "payload.bin.tmp", table_temporary = out_dir / "payload_table.cpp.tmp";
  bool written = WriteTemporary(block_temporary, block) && WriteTemporary(table_temporary, table);
  if (written) {
    fs::rename(block_temporary, block_path, error);
    if (!error) {
      fs::rename(table_temporary, table_path, error);
      // A new block beside an old table would be a wrong pair: drop both.
      std::error_code ignored;
      if (error) fs::remove(block_path, ignored), fs::remove(table_path, ignored);
    }
    if (error) ReportError(out_dir.string(), "cannot replace the outputs: " + error.message());
  }
  if (!written || error) {
    fs::remove(block_temporary, error);
    fs::remove(table_temporary, error);
    return 1;
  }
  return 0;
}
