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

namespace {

std::string ReadWhole(const std::string &path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

bool WriteWhole(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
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

// A copy in a folder of its own: only the file itself may be there afterwards.
std::string PlaceCopy(const std::string &root, int number, const std::string &bytes) {
  std::string folder = root + "\\copy" + std::to_string(number);
  if (!CreateDirectoryA(folder.c_str(), NULL)) return "";
  std::string path = folder + "\\Installer.exe";
  return WriteWhole(path, bytes) ? path : "";
}

size_t FilesIn(const std::string &folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  size_t count = 0;
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0) count++;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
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

  enum Outcome { Opens, Refused };
  const struct {
    const char *damage;
    const std::string *file;
    size_t offset;      // of the byte changed; NotFound for none
    std::string bytes;  // written there; empty: the byte's bit 5 flipped
    Outcome outcome;
  } cases[] = {
      {"intact", &exe, NotFound, "", Opens},
      {"header: time stamp, which the loader does not read", &exe, pe + 8, "", Refused},
      {"code of the uninstall action", &exe, uninstall_at + 2, "", Refused},
      {"entry 27's name in the payload table", &exe, name_at + 1, "", Refused},
      // The top bit of a size: the install would ask for 2 GiB more.
      {"entry 27's unpacked size in the payload table", &exe, sizes_at + 7,
       std::string(1, (char)(exe[sizes_at + 7] ^ 0x80)), Refused},
      {"first payload byte", &exe, block_at, "", Refused},
      {"last payload byte", &exe, block_at + block.size() - 1, "", Refused},
      {"picture header: 32768 x 32768", &exe, picture_at + 6, std::string("\x00\x80\x00\x80", 4), Refused},
      {"a picture pixel", &exe, picture_at + picture.size() / 2, "", Refused},
      {"version resource", &exe, resource_at + 2, "", Refused},
      {"base relocation entry", &exe, relocation_entry_at + 1, "", Refused},
      {"last byte of the file", &exe, exe.size() - 1, "", Refused},
      {"signed, intact", &signed_exe, NotFound, "", Opens},
      {"signed, a byte of the appended signature", &signed_exe, signed_exe.size() - 100, "", Opens},
      {"signed, the last covered byte", &signed_exe, exe.size() - 1, "", Refused},
  };
  std::string root = EnvironmentText("DIZU_TEST_DIR");
  ASSERT_FALSE(root.empty());
  int copy = 0, refused = 0, opened = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.damage);
    std::string damaged = *c.file;
    if (c.offset != NotFound) {
      ASSERT_LT(c.offset + std::max<size_t>(c.bytes.size(), 1), damaged.size() + 1);
      if (c.bytes.empty()) damaged[c.offset] ^= 0x20;
      else damaged.replace(c.offset, c.bytes.size(), c.bytes);
      ASSERT_NE(damaged, *c.file);
    }
    std::string path = PlaceCopy(root, ++copy, damaged);
    ASSERT_FALSE(path.empty());

    InstallerRun run;
    ASSERT_TRUE(StartInstaller(&run, path.c_str()));
    if (c.outcome == Opens) {
      opened++;
      EXPECT_TRUE(WaitForMainWindow(&run, 15000));
      PressKey(run.window, VK_ESCAPE);
      EXPECT_EQ(WaitForExit(&run, 10000), 0u);
      StopInstaller(&run);
      continue;
    }
    refused++;
    MessageBoxInfo box;
    if (!WaitForMessageBox(run.process_id, 15000, &box)) {
      ADD_FAILURE() << "no box; exit code " << WaitForExit(&run, 0) << ", window "
                    << (FindWindowA(DriverTitleText, DriverTitleText) != NULL ? "open" : "none");
      StopInstaller(&run);
      continue;
    }
    EXPECT_EQ(box.caption, L" Error");
    EXPECT_EQ(box.text, L" Failed to read the source data.");
    EXPECT_EQ(box.owner, (HWND)NULL);
    EXPECT_EQ(FindWindowA(DriverTitleText, DriverTitleText), (HWND)NULL) << "a window exists";
    ASSERT_TRUE(PressMessageBoxButton(box.box, IDOK));
    EXPECT_EQ(WaitForExit(&run, 10000), 23u);  // ERROR_CRC, as README's table says
    StopInstaller(&run);
    EXPECT_EQ(FilesIn(path.substr(0, path.rfind('\\'))), 1u) << "something was written beside the copy";
  }

  // The box calls as passed: warning style (0x30), no owner, one for each
  // damaged copy; and the one main window of each copy that opened.
  std::string log;
  ASSERT_TRUE(ReadRelayLog(&log));
  std::vector<RelayCall> calls = ParseRelayLog(log);
  std::vector<RelayMessageBox> boxes = RelayMessageBoxes(calls);
  ASSERT_EQ(boxes.size(), (size_t)refused);
  for (const RelayMessageBox &box : boxes) {
    EXPECT_FALSE(box.wide);
    EXPECT_EQ(box.owner, 0u);
    EXPECT_EQ(box.style, 0x30u);
    EXPECT_EQ(box.caption, L" Error");
    EXPECT_EQ(box.text, L" Failed to read the source data.");
  }
  size_t windows = 0;
  for (const RelayCall &call : calls) {
    if (call.function == "user32.CreateWindowExA" && call.args.size() > 2 &&
        call.args[2].text == L"Dizu 2.98.4 installation setup")
      windows++;
  }
  EXPECT_EQ(windows, (size_t)opened);
  // Nothing was written: no program folder on D:, no shortcut.
  EXPECT_FALSE(Exists("D:\\Dizu"));
}

}  // namespace
