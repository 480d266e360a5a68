// The generated payload table and its block, as the installer sees them.
// Built natively and for Windows (run under Wine) from the same source.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "installer/payload.h"

namespace {

// Scans the table for the largest unpacked size and gives 0 for an empty table. Callers use it to
// size one buffer that any entry can inflate into, and to check that the main program is the
// largest entry.
uint32_t LargestUnpackedSize() {
  uint32_t largest = 0;
  for (const PayloadEntry &entry : PayloadTable)
    if (entry.unpacked_size > largest) largest = entry.unpacked_size;
  return largest;
}

// PayloadManifest is indexed from 1 to PayloadCount, and slot i takes PayloadTable[i - 1]. Slot 0
// is seeded with a sentinel and the other slots are cleared, so the test can see that LoadManifest
// fills exactly those slots. A false result is what the good table must give.
TEST(PayloadManifest, LoadFillsEntriesOneToThirtySevenFromTheTable) {
  PayloadEntry sentinel = {"sentinel", 1, 2, nullptr};
  PayloadManifest[0] = sentinel;
  for (int i = 1; i <= PayloadCount; i++) PayloadManifest[i] = PayloadEntry{};

  ASSERT_FALSE(LoadManifest());

  for (int i = 1; i <= PayloadCount; i++) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(PayloadManifest[i].name, PayloadTable[i - 1].name);
    EXPECT_EQ(PayloadManifest[i].packed_size, PayloadTable[i - 1].packed_size);
    EXPECT_EQ(PayloadManifest[i].unpacked_size, PayloadTable[i - 1].unpacked_size);
    EXPECT_EQ(PayloadManifest[i].packed_data, PayloadTable[i - 1].packed_data);
  }
  EXPECT_STREQ(PayloadManifest[0].name, "sentinel");  // index 0 is not an entry
  // Calling it on an already loaded manifest must return the same result, and it must leave the
  // entries pointing at the same bytes.
  EXPECT_FALSE(LoadManifest());                         // a second load changes nothing
  EXPECT_EQ(PayloadManifest[PayloadCount].packed_data, PayloadTable[PayloadCount - 1].packed_data);
}

// Checks the slots that other code reads by index: ProbeEntry must end in ".FNT", entry 22 and
// MainProgramEntry must have exact names, and the main program must be the largest entry when
// unpacked.
TEST(PayloadManifest, EntriesReliedOnByPositionAndNames) {
  ASSERT_FALSE(LoadManifest());
  std::string probe = PayloadManifest[ProbeEntry].name;
  ASSERT_GE(probe.size(), 4u);
  EXPECT_EQ(probe.substr(probe.size() - 4), ".FNT");
  EXPECT_STREQ(PayloadManifest[22].name, "RiDir.dll");
  EXPECT_STREQ(PayloadManifest[MainProgramEntry].name, "Dizu.EXE");
  EXPECT_EQ(PayloadManifest[MainProgramEntry].unpacked_size, LargestUnpackedSize());

  // Every name must be 8.3: one to eight letters, digits or hyphens, a point, then exactly three
  // letters. Each character is upper-cased only after it has been checked, and the folded name
  // goes into a set, so two names that differ only in case are caught.
  std::set<std::string> folded;
  for (int i = 1; i <= PayloadCount; i++) {
    std::string name = PayloadManifest[i].name;
    SCOPED_TRACE(name);
    size_t point = name.find('.');
    ASSERT_NE(point, std::string::npos);
    EXPECT_GE(point, 1u);
    EXPECT_LE(point, 8u);
    EXPECT_EQ(name.size(), point + 4);
    for (size_t c = 0; c < name.size(); c++) {
      unsigned char ch = (unsigned char)name[c];
      if (c < point) {
        EXPECT_TRUE(isalnum(ch) || ch == '-');
      } else if (c > point) {
        EXPECT_TRUE(isalpha(ch));
      }
      ch = (unsigned char)toupper(ch);
      name[c] = (char)ch;
    }
    EXPECT_TRUE(folded.insert(name).second) << "two names equal when case is ignored";
  }
}

// In table order, each stream must begin where the previous one ended, the first at PayloadData
// and the last ending at PayloadDataEnd, with no gap. Each stream must open with 78 9C, the zlib
// header for default compression.
TEST(PayloadManifest, StreamsLieBackToBackAndFillTheBlock) {
  const unsigned char *next = PayloadData;
  uint64_t total = 0;
  for (int i = 0; i < PayloadCount; i++) {
    const PayloadEntry &entry = PayloadTable[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.packed_data, next);
    // A stream must hold more than its two header bytes. This also keeps the reads of bytes 0 and
    // 1 inside the stream.
    ASSERT_GT(entry.packed_size, 2u);
    EXPECT_EQ(entry.packed_data[0], 0x78);
    EXPECT_EQ(entry.packed_data[1], 0x9C);
    next = entry.packed_data + entry.packed_size;
    total += entry.packed_size;
  }
  EXPECT_EQ(next, PayloadDataEnd);
  EXPECT_EQ(total, (uint64_t)(PayloadDataEnd - PayloadData));
}

// One buffer of the largest size serves every entry. uncompress must produce exactly unpacked_size
// bytes. uncompress2, given packed_size as its input length, writes back how many input bytes it
// used, and that must be all of them.
TEST(PayloadManifest, EveryStreamInflatesInOneCallToExactlyItsSize) {
  std::vector<unsigned char> buffer(LargestUnpackedSize());
  for (const PayloadEntry &entry : PayloadTable) {
    SCOPED_TRACE(entry.name);
    uLongf produced = (uLongf)buffer.size();
    ASSERT_EQ(uncompress(buffer.data(), &produced, entry.packed_data, entry.packed_size), Z_OK);
    EXPECT_EQ(produced, entry.unpacked_size);

    // The stream ends exactly at its last byte: nothing of the next one is
    // needed, and nothing of its own is left over.
    produced = (uLongf)buffer.size();
    uLong consumed = entry.packed_size;
    ASSERT_EQ(uncompress2(buffer.data(), &produced, entry.packed_data, &consumed), Z_OK);
    EXPECT_EQ(consumed, entry.packed_size);
  }
}

// The table as built loads; a table whose streams leave the block does not.
// (Damage to the file itself is refused earlier, by the check of the whole file.)
TEST(PayloadManifest, EntriesOutsideTheBlockNeverLoad) {
  // Each entry is rebased onto a copy of the block by keeping its offset from PayloadData, so the
  // spoilt rows never touch the real table. Only the undamaged row may fit. The size 0xFFFFFFFF,
  // the largest 32-bit value, must be refused as well.
  ASSERT_FALSE(LoadManifest());
  std::vector<unsigned char> block(PayloadData, PayloadDataEnd);
  const struct {
    const char *damage;
    void (*spoil)(std::vector<PayloadEntry> &, std::vector<unsigned char> &);
  } cases[] = {
      {"none", [](std::vector<PayloadEntry> &, std::vector<unsigned char> &) {}},
      {"block cut short", [](std::vector<PayloadEntry> &, std::vector<unsigned char> &b) { b.pop_back(); }},
      {"entry before the block",
       [](std::vector<PayloadEntry> &e, std::vector<unsigned char> &b) { e[0].packed_data = b.data() - 1; }},
      {"stream past the block", [](std::vector<PayloadEntry> &e, std::vector<unsigned char> &) { e[36].packed_size++; }},
      {"stream far past the block",
       [](std::vector<PayloadEntry> &e, std::vector<unsigned char> &) { e[3].packed_size = 0xFFFFFFFFu; }},
      {"entry after the block",
       [](std::vector<PayloadEntry> &e, std::vector<unsigned char> &b) {
         // This entry starts one byte beyond the end of the block and has length 0. It must be
         // refused even though it covers no bytes.
         e[5].packed_data = b.data() + b.size() + 1;
         e[5].packed_size = 0;
       }},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.damage);
    std::vector<unsigned char> copy = block;
    std::vector<PayloadEntry> entries;
    for (const PayloadEntry &entry : PayloadTable) {
      PayloadEntry moved = entry;
      moved.packed_data = copy.data() + (entry.packed_data - PayloadData);
      entries.push_back(moved);
    }
    row.spoil(entries, copy);
    // PayloadEntriesFit gets the entries and the block as pointer and length. Cutting the block by
    // one byte leaves the last stream running past it.
    bool fit = PayloadEntriesFit(entries.data(), entries.size(), copy.data(), copy.size());
    EXPECT_EQ(fit, std::string(row.damage) == "none");
  }
}

}  // namespace
