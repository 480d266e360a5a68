// patch_installer: writes a copy of the built Installer.exe with one place
// changed that the start-up checks after the whole-file check look at, and
// with the seal's results cleared. The build then seals the copy again with
// buildtools/seal_image, so the whole-file check passes and only the later
// check stands between the change and the installer's window.
//
//   patch_installer EXE MAP PAYLOAD_TABLE PAYLOAD_BIN PICTURE_RLE OUT CHANGE...
//
// MAP is the linker's map of EXE; PAYLOAD_TABLE, PAYLOAD_BIN and PICTURE_RLE
// are the generated inputs EXE was linked from. CHANGE is one of:
//
//   none                       nothing changed (the control)
//   picture WIDTH HEIGHT       the picture's header claims this size
//   packed_size ENTRY VALUE    entry ENTRY's (1..37) packed_size: a number,
//                              or +N / -N of the one built
//   packed_data ENTRY OFFSET   entry ENTRY's packed_data: PayloadData + OFFSET,
//                              a number (may be negative), "end" or "end+N",
//                              where end is the block's size
//
// Every place is found from the build's own outputs and checked against them
// before it is changed: the picture by its bytes, found once in EXE; the
// payload table and block through the map, each row as the packer generated
// it. Any mismatch stops it with one error line, before anything is written.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer/image_check.h"
#include "installer/payload.h"
#include "kit/rle_picture.h"

static const size_t NotFound = std::string::npos;

struct Section {
  uint32_t rva, raw_nbytes, raw_at;
};

// A generated row: {"NAME", packed u, unpacked u, PayloadData + offset u}.
struct TableRow {
  std::string name;
  uint32_t packed_size, unpacked_size, data_offset;
};

// Where PayloadEntry's fields lie in the 32-bit file: two pointers, two sizes.
enum { EntryNbytes = 16, EntryNameAt = 0, EntryPackedSizeAt = 4, EntryUnpackedSizeAt = 8, EntryDataAt = 12 };

static std::string Output;

// OUT itself is only ever replaced whole, by renaming a finished temporary.
[[noreturn]] static void Fail(const std::string &problem) {
  fprintf(stderr, "patch_installer: %s: %s\n", Output.c_str(), problem.c_str());
  exit(1);
}

static std::string ReadWhole(const char *path) {
  FILE *in = fopen(path, "rb");
  if (!in) Fail(std::string("cannot read ") + path + ": " + strerror(errno));
  std::string bytes;
  char piece[65536];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, in)) > 0) bytes.append(piece, got);
  bool failed = ferror(in);
  fclose(in);
  if (failed) Fail(std::string("cannot read ") + path);
  return bytes;
}

static uint32_t GetLe32(const std::string &bytes, size_t at) {
  if (at + 4 > bytes.size()) Fail("a field lies past the end of the file");
  const unsigned char *b = (const unsigned char *)bytes.data() + at;
  return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

static uint32_t GetLe16(const std::string &bytes, size_t at) { return GetLe32(bytes, at) & 0xFFFF; }

static void PutLe(std::string &bytes, size_t at, uint32_t value, int nbytes) {
  for (int i = 0; i < nbytes; i++) bytes[at + i] = (char)(value >> (8 * i));
}

static size_t FindOnce(const std::string &bytes, const std::string &part, const char *what) {
  size_t at = bytes.find(part);
  if (at == NotFound) Fail(std::string(what) + " is not in the executable");
  if (bytes.find(part, at + 1) != NotFound) Fail(std::string(what) + " is in the executable more than once");
  return at;
}

static std::vector<Section> ReadSections(const std::string &exe) {
  size_t pe = GetLe32(exe, 0x3C);
  if (GetLe32(exe, pe) != 0x00004550u || GetLe16(exe, pe + 24) != 0x10B) Fail("not a PE32 file");
  size_t count = GetLe16(exe, pe + 6);
  size_t table = pe + 24 + GetLe16(exe, pe + 20);
  std::vector<Section> sections;
  for (size_t i = 0; i < count; i++) {
    size_t at = table + 40 * i;
    sections.push_back({GetLe32(exe, at + 12), GetLe32(exe, at + 16), GetLe32(exe, at + 20)});
  }
  return sections;
}

// The file offset of a virtual address; fails when no section's file bytes hold it.
static size_t FileOffsetOf(const std::string &exe, uint32_t address, const char *what) {
  uint32_t image_base = GetLe32(exe, GetLe32(exe, 0x3C) + 24 + 28);
  uint32_t rva = address - image_base;
  for (const Section &s : ReadSections(exe)) {
    if (rva >= s.rva && rva - s.rva < s.raw_nbytes) return s.raw_at + (rva - s.rva);
  }
  Fail(std::string(what) + " lies in no section's file bytes");
}

// The address the map gives a symbol on a line of its own: "  0x0040e5e0   PayloadData".
static uint32_t FindMapAddress(const std::string &map, const std::string &symbol) {
  uint32_t address = 0;
  int found = 0;
  size_t line = 0;
  while (line < map.size()) {
    size_t end = map.find('\n', line);
    if (end == NotFound) end = map.size();
    std::string text = map.substr(line, end - line);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    unsigned long value = 0;
    int name_at = 0;
    if (sscanf(text.c_str(), " 0x%lx %n", &value, &name_at) == 1 && name_at > 0 &&
        text.compare(name_at, NotFound, symbol) == 0) {
      address = (uint32_t)value;
      found++;
    }
    line = end + 1;
  }
  if (found != 1) Fail("the map names " + symbol + " " + std::to_string(found) + " times, not once");
  return address;
}

static std::vector<TableRow> ReadPayloadTable(const std::string &source) {
  std::vector<TableRow> rows;
  size_t at = 0;
  while ((at = source.find("  {\"", at)) != NotFound) {
    char name[64] = "";
    unsigned long packed = 0, unpacked = 0, offset = 0;
    if (sscanf(source.c_str() + at, "  {\"%63[^\"]\", %luu, %luu, PayloadData + %luu}", name, &packed, &unpacked,
               &offset) != 4)
      Fail("a row of the payload table cannot be read");
    rows.push_back({name, (uint32_t)packed, (uint32_t)unpacked, (uint32_t)offset});
    at++;
  }
  if (rows.size() != PayloadCount) Fail("the payload table has " + std::to_string(rows.size()) + " rows");
  return rows;
}

static long long ParseNumber(const char *text, const char *what) {
  char *end = NULL;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') Fail(std::string("bad ") + what + " '" + text + "'");
  return value;
}

static void ChangePicture(std::string &exe, const std::string &picture, const char *width, const char *height) {
  if (picture.size() < RleHeaderSize || picture.compare(0, 4, std::string("RLD\0", 4)) != 0)
    Fail("the picture has no \"RLD\" header");
  size_t at = FindOnce(exe, picture, "the picture");
  long long w = ParseNumber(width, "width"), h = ParseNumber(height, "height");
  if (w < 0 || w > 0xFFFF || h < 0 || h > 0xFFFF) Fail("a header size has 16 bits");
  PutLe(exe, at + 6, (uint32_t)w, 2);
  PutLe(exe, at + 8, (uint32_t)h, 2);
}

// The payload table and block as linked, checked row by row; returns the table's file offset.
static size_t FindPayloadTable(const std::string &exe, const std::string &map, const std::vector<TableRow> &rows,
                               const std::string &block, uint32_t *data_address) {
  uint32_t table_address = FindMapAddress(map, "PayloadTable");
  *data_address = FindMapAddress(map, "PayloadData");
  uint32_t end_address = FindMapAddress(map, "PayloadDataEnd");
  if (end_address - *data_address != block.size()) Fail("PayloadData..PayloadDataEnd is not the packed block's size");
  size_t data_at = FileOffsetOf(exe, *data_address, "PayloadData");
  if (exe.compare(data_at, block.size(), block) != 0) Fail("the bytes at PayloadData are not the packed block");
  size_t table_at = FileOffsetOf(exe, table_address, "PayloadTable");
  for (size_t i = 0; i < rows.size(); i++) {
    size_t at = table_at + EntryNbytes * i;
    const TableRow &row = rows[i];
    size_t name_at = FileOffsetOf(exe, GetLe32(exe, at + EntryNameAt), "an entry's name");
    if (exe.compare(name_at, row.name.size() + 1, row.name.c_str(), row.name.size() + 1) != 0 ||
        GetLe32(exe, at + EntryPackedSizeAt) != row.packed_size ||
        GetLe32(exe, at + EntryUnpackedSizeAt) != row.unpacked_size ||
        GetLe32(exe, at + EntryDataAt) != *data_address + row.data_offset)
      Fail("entry " + std::to_string(i + 1) + " (" + row.name + ") in the executable is not the generated one");
  }
  return table_at;
}

static void ChangeEntry(std::string &exe, const std::string &map, const std::string &table_source,
                        const std::string &block, const char *field, const char *entry_text, const char *value) {
  std::vector<TableRow> rows = ReadPayloadTable(table_source);
  uint32_t data_address = 0;
  size_t table_at = FindPayloadTable(exe, map, rows, block, &data_address);
  long long entry = ParseNumber(entry_text, "entry");
  if (entry < 1 || entry > PayloadCount) Fail("entries are 1 to " + std::to_string(PayloadCount));
  size_t entry_at = table_at + EntryNbytes * (size_t)(entry - 1);
  long long result;
  size_t at;
  if (strcmp(field, "packed_size") == 0) {
    at = entry_at + EntryPackedSizeAt;
    long long built = GetLe32(exe, at);
    result = value[0] == '+' || value[0] == '-' ? built + ParseNumber(value, "size") : ParseNumber(value, "size");
  } else if (strcmp(field, "packed_data") == 0) {
    at = entry_at + EntryDataAt;
    long long offset;
    if (strcmp(value, "end") == 0) offset = (long long)block.size();
    else if (strncmp(value, "end+", 4) == 0) offset = (long long)block.size() + ParseNumber(value + 4, "offset");
    else offset = ParseNumber(value, "offset");
    result = (long long)data_address + offset;
  } else {
    Fail(std::string("unknown field '") + field + "'");
  }
  if (result < 0 || result > 0xFFFFFFFFLL) Fail(std::string(field) + " would not fit 32 bits");
  PutLe(exe, at, (uint32_t)result, 4);
}

// The copy is sealed again by the build; until then it counts as never sealed.
static void ClearSealResults(std::string &exe) {
  std::string marker(16, '\0');
  const uint32_t words[4] = {ImageSealMarker0, ImageSealMarker1, ImageSealMarker2, ImageSealMarker3};
  for (int i = 0; i < 4; i++) PutLe(marker, 4 * i, words[i], 4);
  size_t at = FindOnce(exe, marker, "the seal record");
  PutLe(exe, at + ImageSealResultOffset, 0, 4);
  PutLe(exe, at + ImageSealResultOffset + 4, 0, 4);
  PutLe(exe, at + ImageSealResultOffset + 8, 0, 4);
}

int main(int argc, char **argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: patch_installer EXE MAP PAYLOAD_TABLE PAYLOAD_BIN PICTURE_RLE OUT CHANGE...\n");
    return 2;
  }
  Output = argv[6];
  std::string exe = ReadWhole(argv[1]);
  std::string built = exe;
  std::string change = argv[7];
  int change_nargs = argc - 8;
  if (change == "picture" && change_nargs == 2)
    ChangePicture(exe, ReadWhole(argv[5]), argv[8], argv[9]);
  else if ((change == "packed_size" || change == "packed_data") && change_nargs == 2)
    ChangeEntry(exe, ReadWhole(argv[2]), ReadWhole(argv[3]), ReadWhole(argv[4]), argv[7], argv[8], argv[9]);
  else if (change != "none" || change_nargs != 0)
    Fail("unknown change: " + change + " with " + std::to_string(change_nargs) + " arguments");
  if (change != "none" && exe == built) Fail("the change leaves the file as it was built");
  ClearSealResults(exe);

  std::string temporary = Output + ".patching";
  FILE *out = fopen(temporary.c_str(), "wb");
  bool written = out && fwrite(exe.data(), 1, exe.size(), out) == exe.size();
  if (out && fclose(out) != 0) written = false;
  if (!written || rename(temporary.c_str(), Output.c_str()) != 0) {
    int saved_errno = errno;
    remove(temporary.c_str());
    Fail(std::string("cannot write: ") + strerror(saved_errno));
  }
  return 0;
}
