// rle_encode [--size WxH] INPUT.png OUTPUT.rle
// Encodes a PNG as RlePicture. The output is decoded again and compared with
// the picture before it is written, and it is written whole or not at all.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "buildtools/rle_encoder.h"
#include "kit/rle_picture.h"

// Usage errors exit with 2 and processing failures with 1, so a caller can tell a wrong command
// line from a bad picture.
static int Usage() {
  fprintf(stderr, "usage: rle_encode [--size WIDTHxHEIGHT] INPUT.png OUTPUT.rle\n");
  return 2;
}

static int Fail(const char *path, const std::string &problem) {
  fprintf(stderr, "rle_encode: %s: %s\n", path, problem.c_str());
  return 1;
}

// Accepts only digits, "x", digits and the end, e.g. "640x480" gives 640 and 480; "640x", "x480",
// "640x480px", a zero side or a side above 65535 are refused.
static bool ParseSize(const char *text, uint32_t *width, uint32_t *height) {
  char *end;
  unsigned long w = strtoul(text, &end, 10);
  if (end == text || *end != 'x') return false;
  const char *rest = end + 1;
  unsigned long h = strtoul(rest, &end, 10);
  if (end == rest || *end != 0 || w == 0 || h == 0 || w > 65535 || h > 65535) return false;
  *width = (uint32_t)w;
  *height = (uint32_t)h;
  return true;
}

int main(int argc, char **argv) {
  // Zero means no --size was given, since ParseSize never yields a zero side.
  uint32_t want_width = 0, want_height = 0;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--size") == 0) {
    if (arg + 1 >= argc || !ParseSize(argv[arg + 1], &want_width, &want_height)) {
      fprintf(stderr, "rle_encode: --size wants WIDTHxHEIGHT, each 1 to 65535\n");
      return 2;
    }
    arg += 2;
  }
  // Exactly INPUT and OUTPUT must remain after the optional --size pair.
  if (argc - arg != 2) return Usage();
  const char *input = argv[arg];
  const char *output = argv[arg + 1];

  RleImage image;
  std::string problem;
  if (!ReadPngPicture(input, &image, &problem)) return Fail(input, problem);
  if (want_width != 0 && (image.width != want_width || image.height != want_height))
    return Fail(input, "picture is " + std::to_string(image.width) + " x " +
                           std::to_string(image.height) + " pixels, the installer needs " +
                           std::to_string(want_width) + " x " + std::to_string(want_height));

  // The decoder reports its byte count in 32 bits.
  if ((uint64_t)image.width * image.height > 0x3FFFFFFF)
    return Fail(input, "picture of " + std::to_string(image.width) + " x " +
                           std::to_string(image.height) + " pixels is over 4 GiB decoded");

  std::vector<uint8_t> picture = EncodeRlePicture(image);
  // The run stream starts right after the fixed header, which is what both the rule check and the
  // decoder take.
  const uint8_t *stream = picture.data() + RleHeaderSize;
  size_t stream_nbytes = picture.size() - RleHeaderSize;

  uint64_t described = 0;
  if (!CheckRleStream(stream, stream_nbytes, &described, &problem))
    return Fail(output, "encoder broke a stream rule: " + problem);
  // One spare word, filled with 0xFFFFFFFF, sits beyond the picture's pixels and is dropped before
  // the comparison.
  std::vector<uint32_t> decoded(image.pixels.size() + 1, 0xFFFFFFFFu);
  RleStop stop;
  uint32_t stored = DecodeRlePicture(stream, stream_nbytes, decoded.data(), decoded.size(), &stop);
  decoded.pop_back();
  // stored counts bytes, four per pixel, so a 640 x 480 picture must report 1,228,800; the stop
  // must also be the end marker.
  if (stop != RleStopEndMarker || stored != image.pixels.size() * 4 || decoded != image.pixels)
    return Fail(output, "encoded picture does not decode to the input");

  // Reached only when every check passed, so no unchecked picture is ever written.
  if (!WriteFileAtomically(output, picture.data(), picture.size(), &problem))
    return Fail(output, problem);
  return 0;
}
