// Build-time side of the run-length picture format (kit/rle_picture.h): reads
// a PNG, writes RlePicture, and checks a stream against the rules the
// embedded picture keeps.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The largest count any count form holds.
const uint32_t RleMaxCount = 536870911;

// A picture in decoded form: top row first, words blue + green*256 + red*65536.
struct RleImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
};

// A maximal stretch of one pixel value; `length` 1 marks a lone pixel.
struct RleSpan {
  uint32_t pixel;
  uint64_t length;
};

// Cuts the pixels into maximal stretches of equal values.
std::vector<RleSpan> SplitIntoSpans(const uint32_t *pixels, size_t npixels);

// The run stream, start flag to end marker. Stretches of two or more become
// repeat runs, lone pixels literal runs; no run holds more than max_count
// pixels (RleMaxCount except when a test wants the splits to show early).
std::vector<uint8_t> EncodeRleStream(const std::vector<RleSpan> &spans,
                                     uint32_t max_count = RleMaxCount);

// Header and stream for a whole picture (width and height at most 65,535).
std::vector<uint8_t> EncodeRlePicture(const RleImage &image);

// Walks a stream without storing anything and says whether it keeps every
// rule of the embedded stream: strict alternation, shortest count forms,
// repeat runs of 2 or more, empty literal runs only between two repeat runs,
// the end marker right after the last run and nothing after it. On success
// *npixels is the number of pixels it describes; on failure *problem names the
// first broken rule and its byte offset.
bool CheckRleStream(const uint8_t *stream, size_t nbytes, uint64_t *npixels,
                    std::string *problem, uint32_t max_count = RleMaxCount);

// Reads a PNG of any colour type into `image`; on failure *problem says why
// (without the file name).
bool ReadPngPicture(const char *path, RleImage *image, std::string *problem);

// Writes `bytes` to `path` through a temporary file beside it, so that a
// failed run leaves no half-written output.
bool WriteFileAtomically(const char *path, const void *bytes, size_t nbytes,
                         std::string *problem);
