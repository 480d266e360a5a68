// The picture embedded by the build: built natively and for Windows (run
// under Wine), each linking the same stream as read-only bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "kit/rle_picture.h"

extern "C" const uint8_t RlePicture[];
extern "C" const uint8_t RlePictureEnd[];

namespace {

const uint32_t Untouched = 0xDEADBEEF;

TEST(EmbeddedPicture, HeaderSaysInstallerSize) {
  ASSERT_GT(RlePictureEnd - RlePicture, RleHeaderSize);
  const uint8_t magic[] = {'R', 'L', 'D', 0, 0, 0};
  EXPECT_EQ(memcmp(RlePicture, magic, sizeof magic), 0);
  EXPECT_EQ(RlePictureWidth(RlePicture), 524u);
  EXPECT_EQ(RlePictureHeight(RlePicture), 506u);
  EXPECT_EQ(RlePicture[10], 32);
  EXPECT_EQ(RlePicture[11], 24);
}

TEST(EmbeddedPicture, DecodesToExactlyThePictureAndStopsAtItsEndMarker) {
  const uint8_t *stream = RlePicture + RleHeaderSize;
  size_t stream_nbytes = RlePictureEnd - stream;
  size_t nwords = (size_t)RlePictureWidth(RlePicture) * RlePictureHeight(RlePicture);
  ASSERT_EQ(nwords, 524u * 506u);

  // A few spare words behind the picture show that it describes no more.
  std::vector<uint32_t> pixels(nwords + 8, Untouched);
  RleStop stop;
  uint32_t stored = DecodeRlePicture(stream, stream_nbytes, pixels.data(), pixels.size(), &stop);
  EXPECT_EQ(stop, RleStopEndMarker);
  EXPECT_EQ(stored, 524u * 506u * 4u);
  EXPECT_EQ(stored, 1060576u);
  for (size_t i = 0; i < nwords; i++) ASSERT_EQ(pixels[i] >> 24, 0u) << "pixel " << i;
  for (size_t i = nwords; i < pixels.size(); i++) ASSERT_EQ(pixels[i], Untouched);

  // The end marker is the stream's last two bytes: one byte less and it is gone.
  EXPECT_EQ(stream[stream_nbytes - 1], 0);
  EXPECT_EQ(stream[stream_nbytes - 2], 0);
  std::vector<uint32_t> again(nwords, Untouched);
  EXPECT_EQ(DecodeRlePicture(stream, stream_nbytes - 1, again.data(), again.size(), &stop), stored);
  EXPECT_EQ(stop, RleStopStreamEnd);
  EXPECT_EQ(memcmp(again.data(), pixels.data(), stored), 0);

  // Into a buffer exactly the picture's size, as start-up allocates it.
  std::vector<uint32_t> exact(nwords);
  EXPECT_EQ(DecodeRlePicture(stream, stream_nbytes, exact.data(), exact.size(), &stop), stored);
  EXPECT_EQ(stop, RleStopEndMarker);
  EXPECT_EQ(memcmp(exact.data(), pixels.data(), stored), 0);
}

}  // namespace
