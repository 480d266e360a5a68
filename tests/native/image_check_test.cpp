// The seal of the whole executable: the build tool (run as the build runs it,
// sanitized) on a small hand-made PE32 file, the check start-up runs on its
// own file, and the real Installer.exe as the build sealed it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/image_check.h"

namespace fs = std::filesystem;

namespace {

typedef std::vector<uint8_t> Bytes;

// Offsets in the hand-made file.
enum {
  PeAt = 0x80,
  ChecksumAt = PeAt + 24 + 64,
  CertificateAt = PeAt + 24 + 128,
  SealAt = 0x400,
  FileBytes = 6000
};

void PutLe(Bytes &bytes, size_t at, uint32_t value, int nbytes) {
  for (int i = 0; i < nbytes; i++) bytes[at + i] = (uint8_t)(value >> (8 * i));
}

uint32_t GetLe32(const Bytes &bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

void PutMarker(Bytes &bytes, size_t at) {
  PutLe(bytes, at, ImageSealMarker0, 4);
  PutLe(bytes, at + 4, ImageSealMarker1, 4);
  PutLe(bytes, at + 8, ImageSealMarker2, 4);
  PutLe(bytes, at + 12, ImageSealMarker3, 4);
}

// A linked file as far as the seal cares: DOS header, PE signature, file
// header, a PE32 optional header with 16 directories, an unsealed record,
// and bytes that differ from place to place.
Bytes MakeImage() {
  Bytes bytes(FileBytes);
  uint32_t noise = 12345;
  for (uint8_t &b : bytes) b = (uint8_t)((noise = noise * 1103515245u + 12345u) >> 24);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  PutLe(bytes, 0x3C, PeAt, 4);
  PutLe(bytes, PeAt, 0x00004550u, 4);     // "PE\0\0"
  PutLe(bytes, PeAt + 4 + 16, 0xE0, 2);   // size of the optional header
  PutLe(bytes, PeAt + 24, 0x10B, 2);      // PE32
  PutLe(bytes, PeAt + 24 + 92, 16, 4);    // directories
  PutLe(bytes, ChecksumAt, 0, 4);         // as the linker leaves them
  PutLe(bytes, CertificateAt, 0, 4);
  PutLe(bytes, CertificateAt + 4, 0, 4);
  PutMarker(bytes, SealAt);
  PutLe(bytes, SealAt + 16, 0, 4);
  PutLe(bytes, SealAt + 20, 0, 4);
  PutLe(bytes, SealAt + 24, 0, 4);
  return bytes;
}

Bytes ReadBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

struct ToolRun {
  int exit_code;
  std::string error_text;
};

ToolRun RunSealTool(const fs::path &file) {
  fs::path errors = file.string() + ".err";
  std::string command = std::string(DIZU_SEAL_IMAGE) + " '" + file.string() + "' 2>'" + errors.string() + "'";
  int status = std::system(command.c_str());
  Bytes text = ReadBytes(errors);
  fs::remove(errors);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
}

// The file read the way start-up reads it, at most `most` bytes a call.
struct MemorySource {
  const Bytes *bytes;
  size_t at, most;
  bool fail_at_end;
};

bool ReadMemory(void *source, uint8_t *buffer, size_t capacity, size_t *read_nbytes) {
  MemorySource *memory = (MemorySource *)source;
  size_t left = memory->bytes->size() - memory->at;
  if (left == 0 && memory->fail_at_end) return false;
  size_t n = std::min(std::min(capacity, left), memory->most);
  std::copy(memory->bytes->begin() + memory->at, memory->bytes->begin() + memory->at + n, buffer);
  memory->at += n;
  *read_nbytes = n;
  return true;
}

ImageSeal SealOf(const Bytes &bytes, size_t at) {
  ImageSeal seal;
  seal.marker[0] = GetLe32(bytes, at);
  seal.marker[1] = GetLe32(bytes, at + 4);
  seal.marker[2] = GetLe32(bytes, at + 8);
  seal.marker[3] = GetLe32(bytes, at + 12);
  seal.seal_offset = GetLe32(bytes, at + 16);
  seal.covered_nbytes = GetLe32(bytes, at + 20);
  seal.crc = GetLe32(bytes, at + 24);
  return seal;
}

ImageCheckResult Check(const Bytes &bytes, const ImageSeal &seal, size_t most = 1 << 20,
                       bool fail_at_end = false) {
  MemorySource source{&bytes, 0, most, fail_at_end};
  uint8_t buffer[4096];
  return CheckImage(ReadMemory, &source, buffer, sizeof buffer, seal);
}

class SealImage : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/seal-image-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  // Seals a copy of `image`; returns the sealed bytes.
  Bytes Seal(const Bytes &image, const std::string &name = "Installer.exe") {
    fs::path file = root / name;
    WriteBytes(file, image);
    ToolRun run = RunSealTool(file);
    EXPECT_EQ(run.exit_code, 0) << run.error_text;
    return ReadBytes(file);
  }
  fs::path root;
};

TEST_F(SealImage, RecordFoundAndFilledWithTheCrcOfTheFileWithThreePlacesAsZeros) {
  Bytes image = MakeImage();
  Bytes sealed = Seal(image);
  ASSERT_EQ(sealed.size(), image.size());
  ImageSeal seal = SealOf(sealed, SealAt);
  EXPECT_EQ(seal.seal_offset, (uint32_t)SealAt);
  EXPECT_EQ(seal.covered_nbytes, (uint32_t)FileBytes);
  // Zlib's CRC-32 of the file with the three places zeroed, computed here
  // apart from the code under test.
  Bytes zeroed = image;
  std::fill(zeroed.begin() + ChecksumAt, zeroed.begin() + ChecksumAt + 4, 0);
  std::fill(zeroed.begin() + CertificateAt, zeroed.begin() + CertificateAt + 8, 0);
  std::fill(zeroed.begin() + SealAt + 16, zeroed.begin() + SealAt + 28, 0);
  EXPECT_EQ(seal.crc, (uint32_t)crc32(0L, zeroed.data(), (uInt)zeroed.size()));
  // Only the record's result fields changed.
  for (size_t i = 0; i < image.size(); i++) {
    if (i < SealAt + 16 || i >= SealAt + 28) ASSERT_EQ(sealed[i], image[i]) << "byte " << i;
  }
  EXPECT_EQ(Check(sealed, seal), ImageWhole);
}

TEST_F(SealImage, TwoBuildsAgreeAndSealingAgainChangesNothing) {
  Bytes first = Seal(MakeImage(), "first.exe");
  Bytes second = Seal(MakeImage(), "second.exe");
  EXPECT_EQ(first, second);
  EXPECT_EQ(Seal(first, "again.exe"), first);
  // The linker's mode survives the replacement.
  fs::path file = root / "mode.exe";
  WriteBytes(file, MakeImage());
  fs::permissions(file, fs::perms(0755));
  ASSERT_EQ(RunSealTool(file).exit_code, 0);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0755));
}

// Each byte of the three places may change (the signature fills two, the
// tool the third); the bytes right next to them and anywhere else may not.
TEST_F(SealImage, OnlyTheThreePlacesAreSkipped) {
  Bytes sealed = Seal(MakeImage());
  ImageSeal seal = SealOf(sealed, SealAt);
  const struct {
    const char *what;
    size_t at;
    ImageCheckResult expected;
  } cases[] = {
      {"checksum, first byte", ChecksumAt, ImageWhole},
      {"checksum, last byte", ChecksumAt + 3, ImageWhole},
      {"byte before the checksum", ChecksumAt - 1, ImageCrcDiffers},
      {"byte after the checksum", ChecksumAt + 4, ImageCrcDiffers},
      {"certificate entry, first byte", CertificateAt, ImageWhole},
      {"certificate entry, last byte", CertificateAt + 7, ImageWhole},
      {"byte before the certificate entry", CertificateAt - 1, ImageCrcDiffers},
      {"byte after the certificate entry", CertificateAt + 8, ImageCrcDiffers},
      {"record's offset field", SealAt + 16, ImageWhole},
      {"record's CRC, last byte", SealAt + 27, ImageWhole},
      {"record's marker", SealAt + 15, ImageCrcDiffers},
      {"byte after the record", SealAt + 28, ImageCrcDiffers},
      {"first byte", 0, ImageNotPe32},
      {"a byte in the middle", FileBytes / 2, ImageCrcDiffers},
      {"last byte", FileBytes - 1, ImageCrcDiffers},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = sealed;
    damaged[c.at] ^= 0x40;
    // Pieces of 4096 bytes, and pieces of 5 bytes that cut every place.
    EXPECT_EQ(Check(damaged, seal), c.expected);
    EXPECT_EQ(Check(damaged, seal, 5), c.expected);
  }
}

TEST_F(SealImage, AppendedSignatureIsNotCoveredButACutFileIsRefused) {
  Bytes sealed = Seal(MakeImage());
  ImageSeal seal = SealOf(sealed, SealAt);
  Bytes signed_file = sealed;
  // What signing does: a checksum, a certificate entry, the signature at the end.
  PutLe(signed_file, ChecksumAt, 0x1234ABCDu, 4);
  PutLe(signed_file, CertificateAt, FileBytes, 4);
  PutLe(signed_file, CertificateAt + 4, 1536, 4);
  signed_file.resize(FileBytes + 1536, 0x5A);
  EXPECT_EQ(Check(signed_file, seal), ImageWhole);
  Bytes damaged_signature = signed_file;
  damaged_signature[FileBytes + 100] ^= 1;
  EXPECT_EQ(Check(damaged_signature, seal), ImageWhole);
  // The check stops at the covered length: a reader failing past it is never asked.
  EXPECT_EQ(Check(sealed, seal, 1 << 20, true), ImageWhole);

  Bytes cut(sealed.begin(), sealed.end() - 1);
  EXPECT_EQ(Check(cut, seal), ImageShort);
  EXPECT_EQ(Check(cut, seal, 1 << 20, true), ImageReadFailed);
  Bytes headers_only(sealed.begin(), sealed.begin() + 0x100);
  EXPECT_EQ(Check(headers_only, seal), ImageNotPe32);  // too short to hold the certificate entry
  ImageSeal unsealed = seal;
  unsealed.covered_nbytes = 0;
  EXPECT_EQ(Check(sealed, unsealed), ImageNotSealed);
  ImageSeal wrong = seal;
  wrong.crc ^= 1;
  EXPECT_EQ(Check(sealed, wrong), ImageCrcDiffers);
}

// Each bad input gets one error line naming the problem, and the file stays
// as it was.
TEST_F(SealImage, BadFilesAreRefusedAndLeftAlone) {
  const struct {
    const char *what;
    void (*spoil)(Bytes &);
    const char *said;
  } cases[] = {
      {"no record", [](Bytes &b) { b[SealAt] ^= 1; }, "no seal record"},
      {"a second marker", [](Bytes &b) { PutMarker(b, 3000); }, "occurs 2 times (first at 1024, then at 3000)"},
      {"no MZ", [](Bytes &b) { b[0] = 'X'; }, "not a 32-bit Windows executable"},
      {"PE32+", [](Bytes &b) { PutLe(b, PeAt + 24, 0x20B, 2); }, "not a 32-bit Windows executable"},
      {"signed", [](Bytes &b) { PutLe(b, CertificateAt, 5000, 4); }, "already signed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = MakeImage();
    c.spoil(image);
    fs::path file = root / "bad.exe";
    WriteBytes(file, image);
    ToolRun run = RunSealTool(file);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.error_text.find(c.said), std::string::npos) << run.error_text;
    EXPECT_NE(run.error_text.find(file.string()), std::string::npos) << run.error_text;
    EXPECT_EQ(ReadBytes(file), image);
    EXPECT_FALSE(fs::exists(file.string() + ".sealing"));
  }
  ToolRun missing = RunSealTool(root / "nothing.exe");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.error_text.find("cannot read"), std::string::npos) << missing.error_text;
}

// The file the build made: its record sealed by the post-link step, found
// exactly once, and whole.
TEST(SealedInstaller, TheBuiltFilePassesItsOwnCheck) {
  Bytes exe = ReadBytes(DIZU_INSTALLER_EXE);
  ASSERT_GT(exe.size(), 0x1000u) << DIZU_INSTALLER_EXE;
  Bytes marker(16);
  PutMarker(marker, 0);
  auto at = std::search(exe.begin(), exe.end(), marker.begin(), marker.end());
  ASSERT_NE(at, exe.end()) << "no seal record";
  EXPECT_EQ(std::search(at + 1, exe.end(), marker.begin(), marker.end()), exe.end()) << "two records";
  ImageSeal seal = SealOf(exe, at - exe.begin());
  EXPECT_EQ(seal.seal_offset, (uint32_t)(at - exe.begin()));
  EXPECT_EQ(seal.covered_nbytes, exe.size());
  EXPECT_EQ(Check(exe, seal), ImageWhole);
}

}  // namespace
