// A copy of Installer.exe changed behind the whole-file check: the build
// changed one place that a later start-up check reads (the picture's header,
// an entry of the payload table) and sealed the copy again with seal_image.
// The seal passes, so that later check alone must refuse the copy, the way a
// damaged copy is refused. The control took the same path with nothing
// changed and must open.
//
// DIZU_RESEALED_COPY names the copy and DIZU_RESEALED_OUTCOME says "opens" or
// "refused"; DIZU_INSTALLER is the file the copy was made from.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>

#include "installer/image_check.h"
#include "tests/e2e/driver.h"
#include "tests/integrity/installer_copies.h"

namespace {

const size_t NotFound = std::string::npos;

uint32_t Le32(const std::string &bytes, size_t at) {
  const unsigned char *b = (const unsigned char *)bytes.data() + at;
  return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

// The one seal record; NotFound unless its marker is there exactly once.
size_t FindSeal(const std::string &exe) {
  const uint32_t words[4] = {ImageSealMarker0, ImageSealMarker1, ImageSealMarker2, ImageSealMarker3};
  std::string marker;
  for (uint32_t word : words) {
    for (int i = 0; i < 4; i++) marker += (char)(word >> (8 * i));
  }
  size_t at = exe.find(marker);
  if (at == NotFound || exe.find(marker, at + 1) != NotFound || at + sizeof(ImageSeal) > exe.size()) return NotFound;
  return at;
}

struct MemorySource {
  const std::string *bytes;
  size_t at;
};

bool ReadMemory(void *source, uint8_t *buffer, size_t capacity, size_t *read_nbytes) {
  MemorySource *memory = (MemorySource *)source;
  size_t n = std::min(capacity, memory->bytes->size() - memory->at);
  memcpy(buffer, memory->bytes->data() + memory->at, n);
  memory->at += n;
  *read_nbytes = n;
  return true;
}

// The whole-file check exactly as start-up runs it, on the bytes in memory.
ImageCheckResult CheckWholeFile(const std::string &exe, size_t seal_at) {
  ImageSeal seal;
  memcpy(&seal, exe.data() + seal_at, sizeof seal);
  MemorySource source = {&exe, 0};
  static uint8_t piece[65536];
  return CheckImage(ReadMemory, &source, piece, sizeof piece, seal);
}

TEST(ResealedInstaller, PassesTheSealAndMeetsTheLaterCheck) {
  std::string built, copy;
  ASSERT_TRUE(ReadWholeFile(InstallerPath(NULL), &built));
  ASSERT_TRUE(ReadWholeFile(EnvironmentText("DIZU_RESEALED_COPY"), &copy));
  std::string expected = EnvironmentText("DIZU_RESEALED_OUTCOME");
  ASSERT_TRUE(expected == "opens" || expected == "refused") << "DIZU_RESEALED_OUTCOME: '" << expected << "'";
  CopyOutcome outcome = expected == "opens" ? CopyOpens : CopyRefused;

  // The copy passes the whole-file check, so only a later check can refuse it.
  ASSERT_EQ(copy.size(), built.size());
  size_t seal_at = FindSeal(copy);
  ASSERT_NE(seal_at, NotFound) << "no seal record in the copy";
  ASSERT_EQ(seal_at, FindSeal(built));
  ASSERT_EQ(CheckWholeFile(copy, seal_at), ImageWhole);
  EXPECT_EQ(Le32(copy, seal_at + ImageSealResultOffset + 4), copy.size()) << "the copy's seal covers another length";

  // What changed outside the seal's results: nothing for the control, whose
  // new seal is then the one the build wrote; one field (at most four bytes
  // in a row) otherwise.
  size_t first = NotFound, last = NotFound;
  for (size_t i = 0; i < copy.size(); i++) {
    bool in_results = i >= seal_at + ImageSealResultOffset && i < seal_at + ImageSealResultOffset + ImageSealResultSize;
    if (copy[i] != built[i] && !in_results) {
      if (first == NotFound) first = i;
      last = i;
    }
  }
  if (outcome == CopyOpens) {
    EXPECT_EQ(first, NotFound) << "the control differs from the built file at " << first;
    EXPECT_TRUE(copy == built) << "sealing the unchanged copy gave another seal";
  } else {
    ASSERT_NE(first, NotFound) << "the copy is the built file";
    EXPECT_LT(last - first, 4u) << "the copy differs from " << first << " to " << last;
  }

  std::string root = EnvironmentText("DIZU_TEST_DIR");
  ASSERT_FALSE(root.empty());
  std::string path = PlaceInstallerCopy(root, 1, copy);
  ASSERT_FALSE(path.empty());
  RunInstallerCopy(path, outcome);
  ExpectRelayCalls(outcome == CopyRefused ? 1 : 0, outcome == CopyOpens ? 1 : 0);
  // Nothing was written: no program folder on D:, no shortcut.
  EXPECT_FALSE(Exists("D:\\Dizu"));
}

}  // namespace
