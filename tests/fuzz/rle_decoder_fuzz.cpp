// libFuzzer target for DecodeRlePicture. The first two bytes size the pixel
// buffer (0 to 4,095 words, small so that its end is met often, and allocated
// to the word so that the sanitizers see any write past it); the rest is the
// stream. Every result is compared with a plain pixel-by-pixel decoder that
// follows the format's description.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kit/rle_picture.h"

static const uint32_t Fresh = 0xA5A5A5A5;

static uint32_t ReadLe(const uint8_t *p, int nbytes) {
  uint32_t v = 0;
  for (int k = 0; k < nbytes; k++) v |= (uint32_t)p[k] << (8 * k);
  return v;
}

static RleStop DecodeSlowly(const uint8_t *s, size_t n, size_t capacity, std::vector<uint32_t> *out) {
  if (n == 0) return RleStopStreamEnd;
  bool repeat = s[0] & 1;
  size_t at = 1;
  for (;;) {
    if (n - at < 2) return RleStopStreamEnd;
    if (s[at] == 0 && s[at + 1] == 0) return RleStopEndMarker;
    uint32_t count;
    if ((s[at] & 1) == 0) {
      count = s[at] >> 1;
      at += 1;
    } else if ((s[at] & 2) == 0) {
      count = ReadLe(s + at, 2) >> 2;
      at += 2;
    } else {
      if (n - at < 4) return RleStopStreamEnd;
      count = ReadLe(s + at, 4) >> 3;
      at += 4;
    }
    if (repeat) {
      if (n - at < 3) return RleStopStreamEnd;
      uint32_t word = ReadLe(s + at, 3);
      at += 3;
      for (uint32_t k = 0; k < count; k++) {
        if (out->size() == capacity) return RleStopBufferFull;
        out->push_back(word);
      }
    } else {
      for (uint32_t k = 0; k < count; k++) {
        if (out->size() == capacity) return RleStopBufferFull;
        if (n - at < 3) return RleStopStreamEnd;
        out->push_back(ReadLe(s + at, 3));
        at += 3;
      }
    }
    repeat = !repeat;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t nwords = (data[0] | (size_t)data[1] << 8) & 0xFFF;
  const uint8_t *stream = data + 2;
  size_t stream_nbytes = size - 2;

  uint32_t *pixels = (uint32_t *)malloc(nwords * 4 + 1);
  for (size_t i = 0; i < nwords; i++) pixels[i] = Fresh;
  RleStop stop = (RleStop)99;
  uint32_t stored = DecodeRlePicture(stream, stream_nbytes, pixels, nwords, &stop);

  std::vector<uint32_t> expected;
  RleStop expected_stop = DecodeSlowly(stream, stream_nbytes, nwords, &expected);
  if (stop != expected_stop) abort();
  if (stored != expected.size() * 4) abort();
  if (stored && memcmp(pixels, expected.data(), stored) != 0) abort();
  for (size_t i = expected.size() + RleSpillWords; i < nwords; i++)
    if (pixels[i] != Fresh) abort();
  free(pixels);
  return 0;
}
