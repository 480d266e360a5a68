// DecodeRlePicture on hand-made streams. Built natively (sanitized) and for
// Windows, where it runs under Wine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kit/rle_picture.h"
#include "tests/native/hex_bytes.h"

namespace {

const uint32_t Untouched = 0xDEADBEEF;

struct WordRun {
  uint32_t word;
  uint32_t times;
};

struct DecodeCase {
  const char *name;
  const char *hex;       // start flag first
  size_t nwords;         // the buffer's size
  std::vector<WordRun> words;  // what is stored, in order
  RleStop stop;
};

// Streams for the count limits: a repeat run of `count_hex` copies of 01 02 03.
std::string RepeatRun(const char *count_hex) { return std::string("01 ") + count_hex + " 01 02 03 00 00"; }

const std::vector<DecodeCase> &Cases() {
  static const std::string c127 = RepeatRun("FE"), c128 = RepeatRun("01 02"),
                           c16383 = RepeatRun("FD FF"), c16384 = RepeatRun("03 00 02 00"),
                           c16384b2 = RepeatRun("07 00 02 00"), cmax = RepeatRun("FF FF FF FF");
  static const std::vector<DecodeCase> cases = {
      // Worked examples of the format.
      {"literal first, end at once", "00 00 00", 4, {}, RleStopEndMarker},
      {"repeat first, end at once", "01 00 00", 4, {}, RleStopEndMarker},
      {"one literal then three repeats", "00 02 11 22 33 06 44 55 66 00 00", 4,
       {{0x332211, 1}, {0x665544, 3}}, RleStopEndMarker},
      {"empty literal between repeat runs", "01 04 10 20 30 00 04 40 50 60 00 00", 4,
       {{0x302010, 2}, {0x605040, 2}}, RleStopEndMarker},
      {"repeat of 0 consumes its pixel", "01 00 07 08 09 02 0A 0B 0C 00 00", 4,
       {{0x0C0B0A, 1}}, RleStopEndMarker},
      {"00 then 00 is the end marker", "01 00 00 08 09", 4, {}, RleStopEndMarker},
      {"start flag FE acts as 00", "FE 02 11 22 33 00 00", 4, {{0x332211, 1}}, RleStopEndMarker},
      {"start flag 03 acts as 01", "03 04 11 22 33 00 00", 4, {{0x332211, 2}}, RleStopEndMarker},
      // Count forms at their limits.
      {"127 is FE", c127.c_str(), 127, {{0x030201, 127}}, RleStopEndMarker},
      {"128 is 01 02", c128.c_str(), 128, {{0x030201, 128}}, RleStopEndMarker},
      {"16383 is FD FF", c16383.c_str(), 16383, {{0x030201, 16383}}, RleStopEndMarker},
      {"16384 is 03 00 02 00", c16384.c_str(), 16384, {{0x030201, 16384}}, RleStopEndMarker},
      {"bit 2 of the long form is ignored", c16384b2.c_str(), 16384, {{0x030201, 16384}},
       RleStopEndMarker},
      {"largest count fills a small buffer", cmax.c_str(), 9, {{0x030201, 9}}, RleStopBufferFull},
      {"zero in the two-byte form", "01 01 00 AA BB CC 00 00", 4, {}, RleStopEndMarker},
      {"zero in the four-byte form", "01 03 00 00 00 AA BB CC 00 00", 4, {}, RleStopEndMarker},
      {"1 in the two-byte form", "00 05 00 11 22 33 00 00", 4, {{0x332211, 1}}, RleStopEndMarker},
      // Stored pixels: bytes blue, green, red; the top byte is always 0.
      {"top byte cleared", "00 04 FF FE FD FC FB FA 00 00", 4, {{0xFDFEFF, 1}, {0xFAFBFC, 1}},
       RleStopEndMarker},
      {"five literal pixels", "00 0A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 00", 8,
       {{0x030201, 1}, {0x060504, 1}, {0x090807, 1}, {0x0C0B0A, 1}, {0x0F0E0D, 1}},
       RleStopEndMarker},
      // The buffer's end.
      {"exactly full, then the end marker", "01 04 11 22 33 00 00", 2, {{0x332211, 2}},
       RleStopEndMarker},
      {"repeat run past the buffer", "01 06 11 22 33 00 00", 2, {{0x332211, 2}}, RleStopBufferFull},
      {"literal run past the buffer", "00 06 11 22 33 44 55 66 77 88 99 00 00", 2,
       {{0x332211, 1}, {0x665544, 1}}, RleStopBufferFull},
      {"a run after the buffer is full", "01 04 11 22 33 02 44 55 66 00 00", 2, {{0x332211, 2}},
       RleStopBufferFull},
      {"empty runs fit a full buffer", "01 04 11 22 33 00 00 AA BB CC 00 00", 2, {{0x332211, 2}},
       RleStopEndMarker},
      {"no buffer at all", "01 04 11 22 33 00 00", 0, {}, RleStopBufferFull},
      {"no buffer, empty picture", "01 00 00", 0, {}, RleStopEndMarker},
      // The stream's end.
      {"empty stream", "", 4, {}, RleStopStreamEnd},
      {"start flag only", "01", 4, {}, RleStopStreamEnd},
      {"a lone 00 is no end marker", "01 00", 4, {}, RleStopStreamEnd},
      {"no end marker after a repeat run", "01 04 11 22 33", 4, {{0x332211, 2}}, RleStopStreamEnd},
      {"no end marker after a literal run", "00 02 11 22 33", 4, {{0x332211, 1}}, RleStopStreamEnd},
      {"no end marker after four literal pixels", "00 08 01 02 03 04 05 06 07 08 09 0A 0B 0C", 4,
       {{0x030201, 1}, {0x060504, 1}, {0x090807, 1}, {0x0C0B0A, 1}}, RleStopStreamEnd},
      {"inside a two-byte count", "01 01", 4, {}, RleStopStreamEnd},
      {"inside a four-byte count", "00 02 11 22 33 03 00 02", 4, {{0x332211, 1}},
       RleStopStreamEnd},
      {"inside a repeat pixel", "01 04 11 22", 4, {}, RleStopStreamEnd},
      {"inside the pixel of a zero repeat", "01 00 11", 4, {}, RleStopStreamEnd},
      {"inside a literal pixel", "00 06 11 22 33 44 55", 4, {{0x332211, 1}}, RleStopStreamEnd},
      {"cut literal meets the buffer's end first", "00 06 11 22 33 44 55 66 77", 1,
       {{0x332211, 1}}, RleStopBufferFull},
      {"cut literal meets both ends at once", "00 06 11 22 33 44 55", 1, {{0x332211, 1}},
       RleStopBufferFull},
      {"cut literal meets the stream's end first", "00 06 11 22 33 44", 2, {{0x332211, 1}},
       RleStopStreamEnd},
  };
  return cases;
}

// Each row runs with its own buffer and, unless the buffer is what stops it,
// again with ample room, where the decoder takes its block-wise paths.
TEST(DecodeRlePicture, EdgeCases) {
  for (const DecodeCase &c : Cases()) {
    for (size_t extra : {0, 100}) {
      if (extra && c.stop == RleStopBufferFull) continue;
      SCOPED_TRACE(std::string(c.name) + (extra ? ", ample room" : ""));
      size_t nwords = c.nwords + extra;
      // An exact-size copy, so that a read past the end is caught by the
      // sanitizers natively.
      std::vector<uint8_t> bytes = ParseHex(c.hex);
      uint8_t *stream = (uint8_t *)malloc(bytes.size() + 1);
      if (!bytes.empty()) memcpy(stream, bytes.data(), bytes.size());
      std::vector<uint32_t> expected;
      for (const WordRun &run : c.words) expected.insert(expected.end(), run.times, run.word);

      // Sentinels right behind the buffer show a write past it.
      std::vector<uint32_t> buffer(nwords + 4, Untouched);
      RleStop stop = (RleStop)99;
      uint32_t stored = DecodeRlePicture(stream, bytes.size(), buffer.data(), nwords, &stop);
      free(stream);

      EXPECT_EQ(stop, c.stop);
      ASSERT_EQ(stored, expected.size() * 4);
      for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(buffer[i], expected[i]) << "word " << i;
      for (size_t i = expected.size() + RleSpillWords; i < nwords; i++)
        ASSERT_EQ(buffer[i], Untouched) << "word " << i << " past the spill";
      for (size_t i = nwords; i < buffer.size(); i++)
        ASSERT_EQ(buffer[i], Untouched) << "word " << i << " past the buffer";
    }
  }
}

// Runs of every short length ending at every short distance from the
// buffer's end, in a buffer allocated to the word: the block-wise paths must
// fall back to exact ones in time.
TEST(DecodeRlePicture, RunsEndingNearTheBufferEnd) {
  for (uint32_t count = 0; count <= 100; count++) {
    for (bool repeat : {true, false}) {
      std::vector<uint8_t> bytes = {repeat ? (uint8_t)1 : (uint8_t)0, (uint8_t)(count << 1)};
      std::vector<uint32_t> expected;
      for (uint32_t k = 0; k < (repeat ? 1 : count); k++) {
        bytes.insert(bytes.end(), {(uint8_t)(k + 1), 0x22, 0x33});
        expected.insert(expected.end(), repeat ? count : 1, 0x332200u + k + 1);
      }
      bytes.insert(bytes.end(), {0, 0});
      for (size_t spare = 0; spare <= RleSpillWords + 8; spare++) {
        SCOPED_TRACE(std::to_string(count) + (repeat ? " repeated" : " literal") + ", spare " +
                     std::to_string(spare));
        size_t nwords = count + spare;
        std::vector<uint32_t> buffer(nwords);
        RleStop stop;
        uint32_t stored = DecodeRlePicture(bytes.data(), bytes.size(), buffer.data(), nwords, &stop);
        EXPECT_EQ(stop, RleStopEndMarker);
        ASSERT_EQ(stored, count * 4);
        buffer.resize(count);
        ASSERT_EQ(buffer, expected);
      }
    }
  }
}

TEST(DecodeRlePicture, StopMayBeNull) {
  std::vector<uint8_t> bytes = ParseHex("00 02 11 22 33 06 44 55 66 00 00");
  uint32_t buffer[4];
  EXPECT_EQ(DecodeRlePicture(bytes.data(), bytes.size(), buffer, 4, nullptr), 16u);
}

// Every way of cutting a well-formed stream short stops at the stream's end
// and stores only what the bytes before the cut describe.
TEST(DecodeRlePicture, EveryPrefixStopsAtStreamEnd) {
  std::vector<uint8_t> bytes =
      ParseHex("00"                                               // literal first
               "04 01 02 03 04 05 06"                             // 2 literal pixels
               "04 FF FF FF"                                      // repeat 2
               "00"                                               // empty literal
               "01 02 AA BB CC"                                   // repeat 128
               "0A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"  // 5 literal pixels
               "03 00 02 00 10 20 30"                             // repeat 16384
               "00 00");
  std::vector<uint32_t> whole(20000, Untouched);
  RleStop stop;
  uint32_t whole_nbytes = DecodeRlePicture(bytes.data(), bytes.size(), whole.data(), whole.size(), &stop);
  ASSERT_EQ(stop, RleStopEndMarker);
  ASSERT_EQ(whole_nbytes, (2 + 2 + 128 + 5 + 16384) * 4u);
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
    std::vector<uint32_t> buffer(whole.size(), Untouched);
    uint32_t stored = DecodeRlePicture(prefix.data(), prefix.size(), buffer.data(), buffer.size(), &stop);
    EXPECT_EQ(stop, RleStopStreamEnd);
    ASSERT_LE(stored, whole_nbytes);
    ASSERT_EQ(memcmp(buffer.data(), whole.data(), stored), 0);
    for (size_t i = stored / 4 + RleSpillWords; i < buffer.size(); i++)
      ASSERT_EQ(buffer[i], Untouched) << "word " << i << " past the spill";
  }
}

}  // namespace
