// A damaged copy of Installer.exe (one byte changed anywhere in the file, as a
// cut download or a bad sector would) refuses to start: the data box before
// any window, exit code 23, and nothing written. An intact copy in the same
// run opens its window, so the test can tell the two apart; so do signed
// copies, also when their appended signature is damaged.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/integrity/installer_copies.h"

namespace {

std::string ReadWhole(const std::string &path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

const size_t NotFound = std::string::npos;

// Where `part` lies inside the executable; NotFound unless it is there exactly once.
size_t FindOnce(const std::string &exe, const std::string &part) {
  size_t at = exe.find(part);
  if (at == NotFound || exe.find(part, at + 1) != NotFound) return NotFound;
  return at;
}

uint32_t Le32(const std::string &bytes, size_t at) {
  const unsigned char *b = (const unsigned char *)bytes.data() + at;
  return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

std::string Le32Bytes(uint32_t value) {
  std::string bytes(4, 0);
  for (int i = 0; i < 4; i++) bytes[i] = (char)(value >> (8 * i));
  return bytes;
}

struct Section {
  std::string name;
  uint32_t rva, raw_at, raw_nbytes;
};

// The section table of a PE32 file.
std::vector<Section> ReadSections(const std::string &exe) {
  std::vector<Section> sections;
  size_t pe = Le32(exe, 0x3C);
  size_t count = (unsigned char)exe[pe + 6] | (unsigned char)exe[pe + 7] << 8;
  size_t optional_nbytes = (unsigned char)exe[pe + 20] | (unsigned char)exe[pe + 21] << 8;
  size_t table = pe + 24 + optional_nbytes;
  for (size_t i = 0; i < count; i++) {
    size_t at = table + 40 * i;
    std::string name = exe.substr(at, 8);
    name = name.substr(0, name.find('\0'));
    sections.push_back({name, Le32(exe, at + 12), Le32(exe, at + 20), Le32(exe, at + 16)});
  }
  return sections;
}

size_t FileOffsetOfRva(const std::vector<Section> &sections, uint32_t rva) {
  for (const Section &s : sections) {
    if (rva >= s.rva && rva - s.rva < s.raw_nbytes) return s.raw_at + (rva - s.rva);
  }
  return NotFound;
}

// The code of `symbol` as the linker's map of Installer.exe places it.
size_t FindRoutine(const std::string &exe, const std::string &map, const std::string &symbol) {
  size_t at = map.find(" " + symbol + "\n");
  if (at == NotFound) at = map.find(" " + symbol + "\r\n");
  if (at == NotFound) return NotFound;
  size_t line = map.rfind('\n', at) + 1;
  unsigned long address = strtoul(map.c_str() + map.find("0x", line), NULL, 16);
  uint32_t image_base = Le32(exe, Le32(exe, 0x3C) + 24 + 28);
  return FileOffsetOfRva(ReadSections(exe), (uint32_t)(address - image_base));
}

const Section *FindSection(const std::vector<Section> &sections, const char *name) {
  for (const Section &s : sections) {
    if (s.name == name) return &s;
  }
  return NULL;
}

// One row of the generated payload table: {"NAME", packed u, unpacked u, ...}.
struct TableRow {
  std::string name;
  uint32_t packed_size, unpacked_size;
};

std::vector<TableRow> ReadPayloadTable(const std::string &source) {
  std::vector<TableRow> rows;
  size_t at = 0;
  while ((at = source.find("  {\"", at)) != NotFound) {
    char name[64] = "";
    unsigned long packed = 0, unpacked = 0;
    if (sscanf(source.c_str() + at, "  {\"%63[^\"]\", %luu, %luu,", name, &packed, &unpacked) == 3)
      rows.push_back({name, (uint32_t)packed, (uint32_t)unpacked});
    at++;
  }
  return rows;
}

TEST(DamagedInstaller, EveryDamagedCopyShowsTheDataBoxAndTouchesNothing) {
  std::string exe = ReadWhole(InstallerPath(NULL));
  std::string block = ReadWhole(EnvironmentText("DIZU_PAYLOAD_BIN"));
  std::string picture = ReadWhole(EnvironmentText("DIZU_PICTURE_RLE"));
  std::string map = ReadWhole(EnvironmentText("DIZU_INSTALLER_MAP"));
  std::vector<TableRow> table = ReadPayloadTable(ReadWhole(EnvironmentText("DIZU_PAYLOAD_TABLE")));
  std::string signed_exe = ReadWhole(EnvironmentText("DIZU_SIGNED_INSTALLER"));
  ASSERT_FALSE(exe.empty());
  ASSERT_FALSE(block.empty());
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(map.empty());
  ASSERT_EQ(table.size(), 37u);
  ASSERT_GT(signed_exe.size(), exe.size());

  // Each place, found in the file as built.
  size_t pe = Le32(exe, 0x3C);
  size_t block_at = FindOnce(exe, block);
  size_t picture_at = FindOnce(exe, picture);
  const TableRow &main_program = table[26];
  size_t name_at = FindOnce(exe, main_program.name + std::string(1, '\0'));
  size_t sizes_at = FindOnce(exe, Le32Bytes(main_program.packed_size) + Le32Bytes(main_program.unpacked_size));
  size_t uninstall_at = FindRoutine(exe, map, "DoUninstall()");
  std::wstring version_key = L"OriginalFilename";
  size_t resource_at =
      FindOnce(exe, std::string((const char *)version_key.data(), version_key.size() * sizeof(wchar_t)));
  std::vector<Section> sections = ReadSections(exe);
  const Section *relocations = FindSection(sections, ".reloc");
  ASSERT_NE(block_at, NotFound) << "the payload block is not in the executable once";
  ASSERT_NE(picture_at, NotFound) << "the picture is not in the executable once";
  ASSERT_NE(name_at, NotFound) << main_program.name << " is not in the executable once";
  ASSERT_NE(sizes_at, NotFound) << "entry 27's sizes are not in the executable once";
  ASSERT_NE(uninstall_at, NotFound) << "DoUninstall is not in the linker's map";
  ASSERT_NE(resource_at, NotFound) << "the version record is not in the executable once";
  ASSERT_TRUE(relocations != NULL && relocations->raw_nbytes > 16) << "no base relocations";
  // The first relocation block: page RVA, block size, then 16-bit entries.
  size_t relocation_entry_at = relocations->raw_at + 8;

  const struct {
    const char *damage;
    const std::string *file;
    size_t offset;      // of the byte changed; NotFound for none
    std::string bytes;  // written there; empty: the byte's bit 5 flipped
    CopyOutcome outcome;
  } cases[] = {
      {"intact", &exe, NotFound, "", CopyOpens},
      {"header: time stamp, which the loader does not read", &exe, pe + 8, "", CopyRefused},
      {"code of the uninstall action", &exe, uninstall_at + 2, "", CopyRefused},
      {"entry 27's name in the payload table", &exe, name_at + 1, "", CopyRefused},
      // The top bit of a size: the install would ask for 2 GiB more.
      {"entry 27's unpacked size in the payload table", &exe, sizes_at + 7,
       std::string(1, (char)(exe[sizes_at + 7] ^ 0x80)), CopyRefused},
      {"first payload byte", &exe, block_at, "", CopyRefused},
      {"last payload byte", &exe, block_at + block.size() - 1, "", CopyRefused},
      {"picture header: 32768 x 32768", &exe, picture_at + 6, std::string("\x00\x80\x00\x80", 4), CopyRefused},
      {"a picture pixel", &exe, picture_at + picture.size() / 2, "", CopyRefused},
      {"version resource", &exe, resource_at + 2, "", CopyRefused},
      {"base relocation entry", &exe, relocation_entry_at + 1, "", CopyRefused},
      {"last byte of the file", &exe, exe.size() - 1, "", CopyRefused},
      {"signed, intact", &signed_exe, NotFound, "", CopyOpens},
      {"signed, a byte of the appended signature", &signed_exe, signed_exe.size() - 100, "", CopyOpens},
      {"signed, the last covered byte", &signed_exe, exe.size() - 1, "", CopyRefused},
  };
  std::string root = EnvironmentText("DIZU_TEST_DIR");
  ASSERT_FALSE(root.empty());
  int copy = 0;
  size_t refused = 0, opened = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.damage);
    std::string damaged = *c.file;
    if (c.offset != NotFound) {
      ASSERT_LT(c.offset + std::max<size_t>(c.bytes.size(), 1), damaged.size() + 1);
      if (c.bytes.empty()) damaged[c.offset] ^= 0x20;
      else damaged.replace(c.offset, c.bytes.size(), c.bytes);
      ASSERT_NE(damaged, *c.file);
    }
    std::string path = PlaceInstallerCopy(root, ++copy, damaged);
    ASSERT_FALSE(path.empty());
    RunInstallerCopy(path, c.outcome);
    (c.outcome == CopyOpens ? opened : refused)++;
  }
  ExpectRelayCalls(refused, opened);
  // Nothing was written: no program folder on D:, no shortcut.
  EXPECT_FALSE(Exists("D:\\Dizu"));
}

}  // namespace
