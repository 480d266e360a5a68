// The encoder against the decoder: round trips, the rules of the embedded
// stream, and the rule check the encoding tool relies on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "buildtools/rle_encoder.h"
#include "kit/rle_picture.h"
#include "tests/native/hex_bytes.h"

// The embedded picture's bytes, header first, from RlePicture up to RlePictureEnd; extern "C"
// keeps the names unmangled.
extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

namespace {

// Decodes into a buffer one word larger than the picture, preset to 0xDEADBEEF: the end marker
// must stop after exactly npixels words, the extra word must stay unchanged, and it is dropped
// before returning.
std::vector<uint32_t> Decode(const std::vector<uint8_t> &stream, size_t npixels) {
  std::vector<uint32_t> pixels(npixels + 1, 0xDEADBEEF);
  RleStop stop;
  uint32_t stored = DecodeRlePicture(stream.data(), stream.size(), pixels.data(), pixels.size(), &stop);
  EXPECT_EQ(stop, RleStopEndMarker);
  EXPECT_EQ(stored, npixels * 4);
  EXPECT_EQ(pixels.back(), 0xDEADBEEFu) << "more pixels than the picture has";
  pixels.pop_back();
  return pixels;
}

// Encodes, checks the stream's rules, decodes and compares.
std::vector<uint8_t> RoundTrip(const RleImage &image) {
  std::vector<uint8_t> picture = EncodeRlePicture(image);
  EXPECT_EQ(RlePictureWidth(picture.data()), image.width);
  EXPECT_EQ(RlePictureHeight(picture.data()), image.height);
  // What follows the RleHeaderSize header bytes is what the checker and decoder take.
  std::vector<uint8_t> stream(picture.begin() + RleHeaderSize, picture.end());
  uint64_t described = 0;
  std::string problem;
  // described receives the pixel total of the stream's runs, which must equal the picture's.
  EXPECT_TRUE(CheckRleStream(stream.data(), stream.size(), &described, &problem)) << problem;
  EXPECT_EQ(described, image.pixels.size());
  EXPECT_EQ(Decode(stream, image.pixels.size()), image.pixels);
  return stream;
}

// Fills pixels row by row, so pixel (x, y) sits at index y * width + x, the index the pixel
// functions below compute from.
RleImage MakeImage(uint32_t width, uint32_t height, uint32_t (*pixel)(uint32_t x, uint32_t y)) {
  RleImage image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) image.pixels.push_back(pixel(x, y));
  return image;
}

// A 300 x 2 picture pins all 16 header bytes; 300 is 0x012C, appearing as 2C 01, and the height as
// 02 00, low byte first.
TEST(RleEncoder, HeaderFields) {
  RleImage image = MakeImage(300, 2, [](uint32_t, uint32_t) { return 7u; });
  std::vector<uint8_t> picture = EncodeRlePicture(image);
  std::vector<uint8_t> header(picture.begin(), picture.begin() + RleHeaderSize);
  EXPECT_EQ(header, ParseHex("52 4C 44 00 00 00 2C 01 02 00 20 18 00 00 00 00"));
}

// Decodes the embedded picture and encodes it again; equal streams and equal whole files show the
// encoder reproduces those bytes exactly, header included.
TEST(RleEncoder, RealPictureReencodesToTheSameBytes) {
  std::vector<uint8_t> embedded(RlePicture, RlePictureEnd);
  RleImage image;
  image.width = RlePictureWidth(RlePicture);
  image.height = RlePictureHeight(RlePicture);
  std::vector<uint8_t> stream(embedded.begin() + RleHeaderSize, embedded.end());
  image.pixels = Decode(stream, (size_t)image.width * image.height);
  EXPECT_EQ(RoundTrip(image), stream);
  EXPECT_EQ(EncodeRlePicture(image), embedded);
}

// 524 x 506 is 265,144 pixels of one colour; the stream opens with 01 for a repeat run first, and
// 0x204060 is stored as 60 40 20, blue first.
TEST(RleEncoder, OneFlatColourIsOneRepeatRun) {
  RleImage image = MakeImage(524, 506, [](uint32_t, uint32_t) { return 0x204060u; });
  // 265,144 << 3 | 3 = 0x0020_5DC3.
  EXPECT_EQ(RoundTrip(image), ParseHex("01 C3 5D 20 00 60 40 20 00 00"));
}

TEST(RleEncoder, NoTwoEqualNeighboursIsOneLiteralRun) {
  // Pixel i is i * 0x010203, at most 0xC0807D for i = 191, so every value fits 24 bits and no two
  // neighbours are equal.
  RleImage image = MakeImage(64, 3, [](uint32_t x, uint32_t y) { return (x + y * 64) * 0x010203u; });
  std::vector<uint8_t> stream = RoundTrip(image);
  // 192 pixels: 192 << 2 | 1 = 0x0301.
  ASSERT_GE(stream.size(), 3u);
  EXPECT_EQ(stream[0], 0);
  EXPECT_EQ(stream[1], 0x01);
  EXPECT_EQ(stream[2], 0x03);
  // Start flag and two count bytes, 192 pixels of 3 bytes, then the end marker: 3 + 576 + 2 = 581.
  EXPECT_EQ(stream.size(), 3 + 192 * 3 + 2u);
}

TEST(RleEncoder, RunsCrossRowEnds) {
  // 5 pixels a row; stretches of 7 run on over the row ends.
  RleImage image = MakeImage(5, 9, [](uint32_t x, uint32_t y) { return ((y * 5 + x) / 7) * 0x111111u; });
  // Counts are stored as count << 1 in one byte: 7 as 0E, the final 3 as 06.
  std::vector<uint8_t> stream = RoundTrip(image);
  // 45 pixels: six repeat runs of 7, one of 3, joined by empty literal runs.
  EXPECT_EQ(stream, ParseHex("01 0E 00 00 00 00 0E 11 11 11 00 0E 22 22 22 00 0E 33 33 33 00 0E 44 44 44"
                             " 00 0E 55 55 55 00 06 66 66 66 00 00"));
}

TEST(RleEncoder, MixedRunsAndLonePixels) {
  // Lone pixels between stretches, starting and ending with a lone one.
  std::vector<uint32_t> row = {1, 2, 2, 3, 4, 4, 4, 5, 6, 7, 7, 8};
  RleImage image;
  image.width = (uint32_t)row.size();
  image.height = 1;
  image.pixels = row;
  // Traced: literal 1 (02, pixel 1), repeat 2 (04, pixel 2), literal 1 (3), repeat 3 (06, pixel
  // 4), literal 2 (04, pixels 5 and 6), repeat 2 (7), literal 1 (8), then 00 00.
  EXPECT_EQ(RoundTrip(image), ParseHex("00 02 01 00 00 04 02 00 00 02 03 00 00 06 04 00 00"
                                       " 04 05 00 00 06 00 00 04 07 00 00 02 08 00 00 00 00"));
}

TEST(RleEncoder, CountsTakeTheirShortestForm) {
  struct Row {
    uint64_t length;
    const char *count_hex;
  };
  const Row rows[] = {
      {2, "04"}, {127, "FE"}, {128, "01 02"}, {16383, "FD FF"}, {16384, "03 00 02 00"},
      {20000, "03 71 02 00"}, {RleMaxCount, "FB FF FF FF"},
  };
  // One byte holds count << 1 up to 127, two bytes count << 2 | 1 up to 16383, four bytes count <<
  // 3 | 3 beyond; e.g. 20000 << 3 | 3 = 0x027103, stored 03 71 02 00.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.length);
    std::vector<uint8_t> stream = EncodeRleStream({RleSpan{0x0A0B0C, row.length}});
    std::vector<uint8_t> expected = ParseHex((std::string("01 ") + row.count_hex + " 0C 0B 0A 00 00").c_str());
    EXPECT_EQ(stream, expected);
    uint64_t described = 0;
    std::string problem;
    EXPECT_TRUE(CheckRleStream(stream.data(), stream.size(), &described, &problem)) << problem;
    EXPECT_EQ(described, row.length);
  }
}

TEST(RleEncoder, LongRunOver16383Pixels) {
  RleImage image = MakeImage(100, 250, [](uint32_t x, uint32_t y) {
    return y < 5 ? (x * 7 + y) : y < 230 ? 0x123456u : (x + 1000 * y);
  });
  RoundTrip(image);
}

TEST(RleEncoder, RunsOverTheLargestCountAreSplit) {
  // A stretch one over the largest count cannot leave a piece of 1.
  std::vector<RleSpan> spans = {{0x010101, (uint64_t)RleMaxCount + 1}, {0x020202, 1}};
  std::vector<uint8_t> stream = EncodeRleStream(spans);
  // F3 FF FF FF is (RleMaxCount - 1) << 3 | 3, so the stretch splits into RleMaxCount - 1 and 2
  // (04), joined by an empty literal run; 0x020202 follows as a literal of 1.
  EXPECT_EQ(stream, ParseHex("01 F3 FF FF FF 01 01 01 00 04 01 01 01 02 02 02 02 00 00"));
  uint64_t described = 0;
  std::string problem;
  EXPECT_TRUE(CheckRleStream(stream.data(), stream.size(), &described, &problem)) << problem;
  EXPECT_EQ(described, (uint64_t)RleMaxCount + 2);
  // A small buffer takes the first pixels and reports that there were more.
  std::vector<uint32_t> pixels(1000);
  RleStop stop;
  // 1000 words of 4 bytes each.
  EXPECT_EQ(DecodeRlePicture(stream.data(), stream.size(), pixels.data(), pixels.size(), &stop), 4000u);
  EXPECT_EQ(stop, RleStopBufferFull);
}

TEST(RleEncoder, SplitsWithASmallLargestCount) {
  // The same splits, made to show on small pictures: literal runs parted by
  // a repeat run of count 0, whose skipped pixel here starts with a zero
  // byte, so its count takes the form 01 00.
  std::vector<uint32_t> pixels = {0x000100, 0x000200, 0x000300, 0x000400, 0x000500, 9, 9, 9, 9, 9, 9, 9, 9};
  // With a largest count of 3, the five distinct pixels become literals of 3 and 2, and the eight
  // 9s repeats of 3, 3 and 2 joined by empty literal runs; the zero repeat carries 0x000400, the
  // pixel that then opens the literal of 2.
  std::vector<uint8_t> stream = EncodeRleStream(SplitIntoSpans(pixels.data(), pixels.size()), 3);
  EXPECT_EQ(stream, ParseHex("00 06 00 01 00 00 02 00 00 03 00"   // literal 3
                             " 01 00 00 04 00"                    // repeat 0, pixel skipped
                             " 04 00 04 00 00 05 00"              // literal 2
                             " 06 09 00 00 00 06 09 00 00 00 04 09 00 00 00 00"));
  uint64_t described = 0;
  std::string problem;
  // Checked against the same largest count of 3.
  EXPECT_TRUE(CheckRleStream(stream.data(), stream.size(), &described, &problem, 3)) << problem;
  EXPECT_EQ(Decode(stream, pixels.size()), pixels);
}

TEST(RleEncoder, EmptyPicture) {
  // Start flag 00 followed directly by the end marker 00 00.
  EXPECT_EQ(EncodeRleStream({}), ParseHex("00 00 00"));
}

// Random pictures from a few colours: many short stretches, lone pixels and
// row-crossing runs, each checked against the rules and decoded back.
TEST(RleEncoder, RandomPicturesRoundTrip) {
  // A fixed seed and linear congruential step give the same 300 pictures on every run; each draw
  // keeps the state's upper 16 bits.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int n = 0; n < 300; n++) {
    RleImage image;
    image.width = 1 + next() % 40;
    image.height = 1 + next() % 40;
    uint32_t colours = 1 + next() % 4;
    // stick is the percent chance, 0 to 99, that a pixel keeps the previous colour.
    uint32_t stick = next() % 100;
    uint32_t pixel = next() % colours;
    for (size_t i = 0; i < (size_t)image.width * image.height; i++) {
      // Colour indices 0 to 3 times 0x00FF00FF, cut to 24 bits, give 0, 0xFF00FF, 0xFE01FE and
      // 0xFD02FD.
      if (next() % 100 >= stick) pixel = ((next() % colours) * 0x00FF00FFu) & 0xFFFFFF;
      image.pixels.push_back(pixel);
    }
    SCOPED_TRACE(n);
    RoundTrip(image);
    // Stops at the first failing picture so one failure is not reported for every picture after
    // it.
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
}

// Each row breaks one rule and must be refused with text holding the given phrase, with described
// passed as nullptr; e.g. 01 01 is 64 << 2 | 1, while 64 << 1 fits one byte, and 01 02 is a repeat
// of 1.
TEST(CheckRleStream, RejectsBrokenRules) {
  struct Row {
    const char *hex;
    const char *problem;
  };
  const Row rows[] = {
      {"02 00 00", "start flag"},
      {"01 04 11 22 33", "without its end marker"},
      {"01 04 11 22 33 00 00 00", "after the end marker"},
      {"01 01 01 11 22 33 00 00", "shortest form"},          // 64 in two bytes
      {"00 05 00 11 22 33 00 00", "shortest form"},          // 1 in two bytes
      {"01 00 11 22 33 02 44 55 66 00 00", "count 0"},      // zero repeat count
      {"01 02 11 22 33 00 00", "shorter than 2"},
      {"00 00 04 11 22 33 00 00", "not between two repeat runs"},
      {"01 04 11 22 33 01 00 00 00", "before the end marker"},
      {"01 04 11 22 33 02 11 22 33 00 00", "equal neighbours"},
      {"00 04 11 22 33 11 22 33 00 00", "equal neighbours"},
      {"00 02 11 22 33 04 11 22 33 00 00", "continues the pixel"},
      {"01 04 11 22 33 00 04 11 22 33 00 00", "continues the pixel"},
      {"01 07 00 02 00 11 22 33 00 00", "bit 2"},
      {"01 04 11 22", "inside a pixel"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.hex);
    std::vector<uint8_t> stream = ParseHex(row.hex);
    std::string problem;
    EXPECT_FALSE(CheckRleStream(stream.data(), stream.size(), nullptr, &problem));
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
  }
}

}  // namespace
