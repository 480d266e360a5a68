// Encoder side of the run-length picture format: stretches of equal pixels,
// count forms, the stream rules, PNG input and atomic output.
#include "buildtools/rle_encoder.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kit/rle_picture.h"

std::vector<RleSpan> SplitIntoSpans(const uint32_t *pixels, size_t npixels) {
  std::vector<RleSpan> spans;
  size_t i = 0;
  while (i < npixels) {
    size_t j = i + 1;
    while (j < npixels && pixels[j] == pixels[i]) j++;
    spans.push_back(RleSpan{pixels[i], (uint64_t)(j - i)});
    i = j;
  }
  return spans;
}

// ---- count forms -----------------------------------------------------------

static size_t CountFormSize(uint64_t count) {
  if (count <= 127) return 1;
  if (count <= 16383) return 2;
  return 4;
}

// Appends `count` in its shortest form. A zero count takes the one-byte form
// only when the byte that will follow it is not zero; otherwise 00 00 would
// read as the end marker.
static void AppendCount(std::vector<uint8_t> *out, uint64_t count, uint8_t next_byte) {
  if (count == 0 && next_byte == 0) {
    out->push_back(0x01);
    out->push_back(0x00);
  } else if (count <= 127) {
    out->push_back((uint8_t)(count << 1));
  } else if (count <= 16383) {
    uint32_t v = (uint32_t)(count << 2) | 1;
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
  } else {
    uint32_t v = (uint32_t)(count << 3) | 3;
    for (int k = 0; k < 4; k++) out->push_back((uint8_t)(v >> (8 * k)));
  }
}

static void AppendPixel(std::vector<uint8_t> *out, uint32_t pixel) {
  out->push_back((uint8_t)pixel);
  out->push_back((uint8_t)(pixel >> 8));
  out->push_back((uint8_t)(pixel >> 16));
}

// The first byte a count of `count` starts with (never zero for count > 0).
static uint8_t CountFirstByte(uint64_t count) {
  if (count <= 127) return (uint8_t)(count << 1);
  if (count <= 16383) return (uint8_t)((count << 2) | 1);
  return (uint8_t)((count << 3) | 3);
}

// ---- stream ----------------------------------------------------------------

// One run as it goes into the stream; a literal run's pixels are spans
// [first, first + length) of length 1 each.
struct StreamRun {
  bool repeat;
  uint64_t length;
  uint32_t pixel;     // repeat runs
  size_t first_span;  // literal runs
};

std::vector<uint8_t> EncodeRleStream(const std::vector<RleSpan> &spans, uint32_t max_count) {
  // Group the spans into runs of at most max_count pixels: lone pixels join
  // literal runs, longer stretches become repeat runs, each piece of a split
  // stretch keeping at least two pixels.
  std::vector<StreamRun> runs;
  for (size_t i = 0; i < spans.size(); i++) {
    const RleSpan &span = spans[i];
    if (span.length == 1) {
      if (!runs.empty() && !runs.back().repeat && runs.back().length < max_count)
        runs.back().length++;
      else
        runs.push_back(StreamRun{false, 1, 0, i});
      continue;
    }
    uint64_t left = span.length;
    while (left > 0) {
      uint64_t piece = left <= max_count ? left : max_count;
      if (left - piece == 1) piece--;
      runs.push_back(StreamRun{true, piece, span.pixel, 0});
      left -= piece;
    }
  }

  std::vector<uint8_t> out;
  out.push_back(!runs.empty() && runs[0].repeat ? 1 : 0);
  bool want_repeat = out[0] == 1;
  for (size_t r = 0; r < runs.size(); r++) {
    const StreamRun &run = runs[r];
    if (run.repeat != want_repeat) {
      if (run.repeat) {
        // An empty literal run between two repeat runs; the repeat count
        // after it never starts with a zero byte.
        AppendCount(&out, 0, CountFirstByte(run.length));
      } else {
        // Two literal runs in a row (a literal run longer than the largest
        // count): a repeat run of count 0 separates them; its pixel is read
        // and skipped.
        uint32_t skipped = spans[run.first_span].pixel;
        AppendCount(&out, 0, (uint8_t)skipped);
        AppendPixel(&out, skipped);
      }
    }
    if (run.repeat) {
      AppendCount(&out, run.length, 1);
      AppendPixel(&out, run.pixel);
    } else {
      AppendCount(&out, run.length, 1);
      for (uint64_t k = 0; k < run.length; k++) AppendPixel(&out, spans[run.first_span + k].pixel);
    }
    want_repeat = !run.repeat;
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> EncodeRlePicture(const RleImage &image) {
  std::vector<uint8_t> out = {'R', 'L', 'D', 0, 0, 0,
                              (uint8_t)image.width, (uint8_t)(image.width >> 8),
                              (uint8_t)image.height, (uint8_t)(image.height >> 8),
                              32, 24, 0, 0, 0, 0};
  std::vector<uint8_t> stream =
      EncodeRleStream(SplitIntoSpans(image.pixels.data(), image.pixels.size()));
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// ---- rule check ------------------------------------------------------------

static bool Fail(std::string *problem, const char *what, size_t offset) {
  if (problem) *problem = std::string(what) + " at byte " + std::to_string(offset);
  return false;
}

bool CheckRleStream(const uint8_t *stream, size_t nbytes, uint64_t *npixels,
                    std::string *problem, uint32_t max_count) {
  if (nbytes < 1) return Fail(problem, "empty stream", 0);
  if (stream[0] > 1) return Fail(problem, "start flag other than 0 or 1", 0);
  bool repeat = stream[0] == 1;
  size_t at = 1;
  uint64_t total = 0;
  bool have_pixel = false;         // a pixel has been described yet
  uint32_t last_pixel = 0;         // the last pixel described
  bool last_run_repeat = false;    // kind and length of the last run that
  uint64_t last_run_length = 0;    // described pixels
  bool empty_literal_pending = false;
  for (size_t run = 0;; run++) {
    if (nbytes - at < 2) return Fail(problem, "stream ends without its end marker", at);
    if (stream[at] == 0 && stream[at + 1] == 0) {
      if (empty_literal_pending) return Fail(problem, "empty literal run before the end marker", at);
      if (at + 2 != nbytes) return Fail(problem, "bytes after the end marker", at + 2);
      break;
    }
    size_t count_at = at;
    uint8_t first = stream[at];
    uint64_t count;
    size_t form;
    if ((first & 1) == 0) {
      count = first >> 1;
      form = 1;
    } else if ((first & 2) == 0) {
      count = (stream[at] | stream[at + 1] << 8) >> 2;
      form = 2;
    } else {
      if (nbytes - at < 4) return Fail(problem, "stream ends inside a count", at);
      if (first & 4) return Fail(problem, "count with bit 2 set", at);
      count = ((uint32_t)stream[at] | (uint32_t)stream[at + 1] << 8 |
               (uint32_t)stream[at + 2] << 16 | (uint32_t)stream[at + 3] << 24) >> 3;
      form = 4;
    }
    at += form;
    if (count > max_count) return Fail(problem, "count above the largest allowed", count_at);
    size_t shortest = CountFormSize(count);
    if (count == 0 && nbytes - at >= 1 && stream[at] == 0) shortest = 2;
    if (form != shortest) return Fail(problem, "count not in its shortest form", count_at);

    if (repeat) {
      if (nbytes - at < 3) return Fail(problem, "stream ends inside a pixel", at);
      uint32_t pixel = stream[at] | stream[at + 1] << 8 | (uint32_t)stream[at + 2] << 16;
      at += 3;
      if (count == 0) {
        // Only to part two literal runs when one cannot hold them both.
        if (last_run_repeat || last_run_length != max_count || run == 0)
          return Fail(problem, "repeat run of count 0", count_at);
      } else {
        if (count < 2) return Fail(problem, "repeat run shorter than 2 pixels", count_at);
        bool forced_split = last_run_repeat && last_run_length + 1 >= max_count;
        if (have_pixel && pixel == last_pixel && !forced_split)
          return Fail(problem, "repeat run continues the pixel before it", count_at);
        have_pixel = true;
        last_pixel = pixel;
        last_run_repeat = true;
        last_run_length = count;
        total += count;
      }
      empty_literal_pending = false;
    } else if (count == 0) {
      if (run == 0 || !last_run_repeat)
        return Fail(problem, "empty literal run not between two repeat runs", count_at);
      empty_literal_pending = true;
    } else {
      if ((nbytes - at) / 3 < count) return Fail(problem, "stream ends inside a pixel", nbytes);
      for (uint64_t k = 0; k < count; k++) {
        uint32_t pixel = stream[at] | stream[at + 1] << 8 | (uint32_t)stream[at + 2] << 16;
        if (have_pixel && pixel == last_pixel)
          return Fail(problem, "equal neighbours not in a repeat run", at);
        have_pixel = true;
        last_pixel = pixel;
        at += 3;
      }
      last_run_repeat = false;
      last_run_length = count;
      total += count;
    }
    repeat = !repeat;
  }
  if (npixels) *npixels = total;
  return true;
}

// ---- files -----------------------------------------------------------------

bool ReadPngPicture(const char *path, RleImage *image, std::string *problem) {
  FILE *file = fopen(path, "rb");
  if (!file) {
    *problem = std::string("cannot open: ") + strerror(errno);
    return false;
  }
  unsigned char signature[8];
  size_t got = fread(signature, 1, sizeof signature, file);
  if (ferror(file)) {
    *problem = std::string("cannot read: ") + strerror(errno);
    fclose(file);
    return false;
  }
  if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *problem = "not a PNG file";
    fclose(file);
    return false;
  }
  rewind(file);

  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    *problem = std::string("unreadable PNG: ") + png.message;
    fclose(file);
    return false;
  }
  if (png.width > 65535 || png.height > 65535) {
    *problem = "picture of " + std::to_string(png.width) + " x " + std::to_string(png.height) +
               " pixels is over 65,535 pixels on a side";
    png_image_free(&png);
    fclose(file);
    return false;
  }
  png.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> bgr(PNG_IMAGE_SIZE(png));
  png_color black = {0, 0, 0};
  if (!png_image_finish_read(&png, &black, bgr.data(), 0, nullptr)) {
    *problem = std::string("unreadable PNG: ") + png.message;
    png_image_free(&png);
    fclose(file);
    return false;
  }
  fclose(file);
  image->width = png.width;
  image->height = png.height;
  image->pixels.resize((size_t)png.width * png.height);
  for (size_t i = 0; i < image->pixels.size(); i++)
    image->pixels[i] = bgr[3 * i] | bgr[3 * i + 1] << 8 | (uint32_t)bgr[3 * i + 2] << 16;
  return true;
}

bool WriteFileAtomically(const char *path, const void *bytes, size_t nbytes,
                         std::string *problem) {
  std::string temp = std::string(path) + ".tmp" + std::to_string(getpid());
  FILE *file = fopen(temp.c_str(), "wb");
  if (!file) {
    *problem = std::string("cannot create: ") + strerror(errno);
    return false;
  }
  bool ok = fwrite(bytes, 1, nbytes, file) == nbytes;
  ok = fflush(file) == 0 && ok;
  int saved = errno;
  ok = fclose(file) == 0 && ok;
  if (!ok) {
    *problem = std::string("cannot write: ") + strerror(saved ? saved : errno);
    remove(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path) != 0) {
    *problem = std::string("cannot rename the temporary file: ") + strerror(errno);
    remove(temp.c_str());
    return false;
  }
  return true;
}
