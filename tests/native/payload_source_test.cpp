// The generated payload against its inputs: the list, the source files and,
// for the bundled sample application, the shipped application's sizes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "buildtools/payload_list.h"
#include "installer/payload.h"

namespace {

// Reads the list with the build tools' own parser, so the test sees the same names the packer
// does. If parsing fails, the failure is reported, and the size check in the caller then fails
// too.
std::vector<std::string> ReadListNames(const std::string &path) {
  std::vector<PayloadListEntry> entries;
  std::string error;
  EXPECT_TRUE(ReadPayloadList(path, entries, &error)) << path << ": " << error;
  std::vector<std::string> names;
  for (const PayloadListEntry &entry : entries) names.push_back(entry.name);
  return names;
}

// Reads the whole file in binary. A file that cannot be opened gives an empty vector, which the
// size check after it then reports.
std::vector<unsigned char> ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the text after the last point. A name with no point comes back whole, because rfind
// gives npos and npos + 1 wraps to 0.
std::string Extension(const char *name) {
  std::string text = name;
  return text.substr(text.rfind('.') + 1);
}

// Entry i + 1 of the list must name PayloadTable[i]. The list size is asserted first, so the index
// stays in range.
TEST(PayloadSource, TableFollowsTheListInOrder) {
  std::vector<std::string> names = ReadListNames(DIZU_PAYLOAD_LIST);
  ASSERT_EQ(names.size(), (size_t)PayloadCount);
  for (int i = 0; i < PayloadCount; i++) EXPECT_EQ(names[i], PayloadTable[i].name) << "entry " << i + 1;
}

// Each entry is inflated into one buffer of the largest size and compared with the file of the
// same name in DIZU_PAYLOAD_SOURCE_DIR. The sizes are asserted equal first, so std::equal reads
// only bytes the inflate produced.
TEST(PayloadSource, EveryInflatedEntryEqualsItsSourceFile) {
  uint32_t largest = 0;
  for (const PayloadEntry &entry : PayloadTable) largest = std::max(largest, entry.unpacked_size);
  std::vector<unsigned char> buffer(largest);
  for (const PayloadEntry &entry : PayloadTable) {
    SCOPED_TRACE(entry.name);
    std::vector<unsigned char> source = ReadWholeFile(std::string(DIZU_PAYLOAD_SOURCE_DIR) + "/" + entry.name);
    ASSERT_EQ(source.size(), entry.unpacked_size);
    uLongf produced = (uLongf)buffer.size();
    ASSERT_EQ(uncompress(buffer.data(), &produced, entry.packed_data, entry.packed_size), Z_OK);
    ASSERT_EQ(produced, source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), buffer.begin()));
  }
}

// The sample stands in for the shipped application: same names by kind and
// position, same unpacked sizes, packed sizes within 10% for each kind.
struct KindFigures {
  // Entry numbers are 1-based. The two sizes are the totals over those entries.
  const char *extension;  // upper case
  std::vector<int> entries;
  uint32_t unpacked_nbytes;
  uint32_t packed_nbytes;
};

// The CDB entries are 2 to 33 less 10, 15, 22 and 27, which makes 28. With 1 PDB, 6 FNT, 1 DLL and
// 1 EXE that gives 37, the count that classified must reach. The unpacked totals must match
// exactly: 440027 + 76 + 262604 + 126976 + 752640 = 1582323.
TEST(PayloadSample, KindsSitAtTheirEntriesWithTheShippedSizes) {
  if (!DIZU_SAMPLE_PAYLOAD) GTEST_SKIP() << "built from the application's own files";
  std::vector<int> cdb;
  for (int i = 2; i <= 33; i++)
    if (i != 10 && i != 15 && i != 22 && i != 27) cdb.push_back(i);
  const KindFigures Kinds[] = {
      {"CDB", cdb, 440027, 150014},
      {"PDB", {10}, 76, 54},
      {"FNT", {1, 15, 34, 35, 36, 37}, 262604, 28686},
      {"DLL", {22}, 126976, 56476},
      {"EXE", {27}, 752640, 723771},
  };
  uint64_t all_unpacked = 0;
  size_t classified = 0;
  for (const KindFigures &kind : Kinds) {
    SCOPED_TRACE(kind.extension);
    uint64_t unpacked = 0, packed = 0;
    for (int entry : kind.entries) {
      std::string extension = Extension(PayloadTable[entry - 1].name);
      for (char &c : extension) c = (char)toupper((unsigned char)c);
      EXPECT_EQ(extension, kind.extension) << "entry " << entry;
      unpacked += PayloadTable[entry - 1].unpacked_size;
      packed += PayloadTable[entry - 1].packed_size;
    }
    classified += kind.entries.size();
    EXPECT_EQ(unpacked, kind.unpacked_nbytes);
    EXPECT_NEAR((double)packed, kind.packed_nbytes, kind.packed_nbytes * 0.10);
    all_unpacked += unpacked;
  }
  EXPECT_EQ(classified, (size_t)PayloadCount);
  EXPECT_EQ(all_unpacked, 1582323u);
  EXPECT_NEAR((double)(PayloadDataEnd - PayloadData), 959001, 959001 * 0.10);
  EXPECT_EQ(PayloadTable[0].unpacked_size, 11298u);
  EXPECT_NEAR((double)PayloadTable[0].packed_size, 2244, 2244 * 0.10);
}

// Here the extensions are compared in their exact case. The counts 10 + 18 = 28 CDB and 1 + 5 = 6
// FNT agree with the kinds in the test above.
TEST(PayloadSample, LetterCaseOfTheExtensionsAsShipped) {
  if (!DIZU_SAMPLE_PAYLOAD) GTEST_SKIP() << "built from the application's own files";
  int lower_cdb = 0, upper_cdb = 0, lower_fnt = 0, upper_fnt = 0;
  for (const PayloadEntry &entry : PayloadTable) {
    std::string extension = Extension(entry.name);
    lower_cdb += extension == "cdb";
    upper_cdb += extension == "CDB";
    lower_fnt += extension == "fnt";
    upper_fnt += extension == "FNT";
  }
  EXPECT_EQ(lower_cdb, 10);
  EXPECT_EQ(upper_cdb, 18);
  EXPECT_EQ(lower_fnt, 1);
  EXPECT_EQ(upper_fnt, 5);
}

}  // namespace
