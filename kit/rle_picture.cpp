// The run-length picture decoder: one forward pass over the stream and the
// pixel buffer, no allocation. Counts and stop rules are described in
// rle_picture.h; what follows is only about doing it quickly and safely.
#include "kit/rle_picture.h"

#include <string.h>

// The largest buffer whose byte count still fits the 32-bit result.
static const size_t MaxPictureWords = 0x3FFFFFFF;

static_assert(RleSpillWords == 32, "a spill is one Fill32");

static inline uint32_t LoadLe16(const uint8_t *in) { return in[0] | (uint32_t)in[1] << 8; }

static inline uint32_t LoadLe32(const uint8_t *in) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t value;
  memcpy(&value, in, 4);
  return value;
#else
  return in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
#endif
}

static inline uint32_t LoadPixel(const uint8_t *in) {
  return in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16;
}

// Writes `word` count times, exactly.
static inline void FillWords(uint32_t *out, uint32_t word, size_t count) {
  while (count > 0) {
    *out++ = word;
    count--;
  }
}

// Writes `word` into RleSpillWords words at once, as eight 16-byte stores.
static inline void Fill32(uint32_t *out, uint32_t word) {
  uint32_t quad[4] = {word, word, word, word};
  memcpy(out, quad, 16);
  memcpy(out + 4, quad, 16);
  memcpy(out + 8, quad, 16);
  memcpy(out + 12, quad, 16);
  memcpy(out + 16, quad, 16);
  memcpy(out + 20, quad, 16);
  memcpy(out + 24, quad, 16);
  memcpy(out + 28, quad, 16);
}

// Expands four stored pixels: exactly twelve bytes, read as three
// little-endian words.
static inline void Copy4(uint32_t *out, const uint8_t *in) {
  uint32_t a = LoadLe32(in), b = LoadLe32(in + 4), c = LoadLe32(in + 8);
  out[0] = a & 0xFFFFFF;
  out[1] = (a >> 24) | (b & 0xFFFF) << 8;
  out[2] = (b >> 16) | (c & 0xFF) << 16;
  out[3] = c >> 8;
}

// Expands `count` stored pixels, exactly: never a byte or a word past them.
static inline void CopyPixels(uint32_t *out, const uint8_t *in, size_t count) {
  for (; count >= 4; count -= 4, out += 4, in += 12) Copy4(out, in);
  for (; count > 0; count--, in += 3) *out++ = LoadPixel(in);
}

// Reads a count at *in. Returns false at the end marker or when the stream
// ends inside the count (*why tells which), true with *count otherwise.
static inline bool ReadCount(const uint8_t **in_at, const uint8_t *in_end, size_t *count,
                             RleStop *why) {
  // The end marker test comes first, so a lone 00 is an empty run only when
  // the byte after it is not zero.
  const uint8_t *in = *in_at;
  if (in_end - in < 2) return false;
  uint32_t two = LoadLe16(in);
  if (two == 0) {
    *why = RleStopEndMarker;
    return false;
  }
  if ((two & 1) == 0) {
    *count = (two & 0xFF) >> 1;
    *in_at = in + 1;
  } else if ((two & 2) == 0) {
    *count = two >> 2;
    *in_at = in + 2;
  } else {
    if (in_end - in < 4) return false;
    *count = LoadLe32(in) >> 3;
    *in_at = in + 4;
  }
  return true;
}

uint32_t DecodeRlePicture(const uint8_t *stream, size_t stream_nbytes,
                          uint32_t *pixels, size_t pixels_nwords, RleStop *stop) {
  const uint8_t *in = stream;
  const uint8_t *in_end = stream + stream_nbytes;
  if (pixels_nwords > MaxPictureWords) pixels_nwords = MaxPictureWords;
  uint32_t *out = pixels;
  uint32_t *out_end = pixels + pixels_nwords;
  RleStop why = RleStopStreamEnd;
  size_t count, room, avail;

  if (in == in_end) goto done;
  // The runs alternate, so the loop takes them in pairs; the start flag only
  // picks where the first pass enters.
  if (*in++ & 1) goto repeat_run;
  for (;;) {
    // Literal run.
    if (!ReadCount(&in, in_end, &count, &why)) break;
    room = (size_t)(out_end - out);
    avail = (size_t)(in_end - in);
    if (room >= count + 4 && avail >= 3 * count + 12) {
      // Four pixels at a time, also for an empty run, reading at most 12
      // bytes and writing at most 4 words past the run.
      Copy4(out, in);
      for (size_t done = 4; done < count; done += 4) Copy4(out + done, in + 3 * done);
    } else {
      size_t present = avail / 3;
      if (count > room || count > present) {
        size_t part = room < present ? room : present;
        if (count < part) part = count;
        CopyPixels(out, in, part);
        out += part;
        why = room <= present ? RleStopBufferFull : RleStopStreamEnd;
        break;
      }
      CopyPixels(out, in, count);
    }
    out += count;
    in += 3 * count;

  repeat_run:
    if (!ReadCount(&in, in_end, &count, &why)) break;
    room = (size_t)(out_end - out);
    avail = (size_t)(in_end - in);
    if (avail < 3) break;
    uint32_t word = avail >= 4 ? LoadLe32(in) & 0xFFFFFF : LoadPixel(in);
    in += 3;
    if (room >= count + RleSpillWords) {
      // Most runs are short: one block of 32 words covers nine in ten of
      // them without a loop, and the words past the run are rewritten by
      // the runs that follow. Filling exactly to the count mispredicts the
      // loop's end at almost every run: on the picture, a plain loop here
      // made the whole decoder 2.5 times slower.
      Fill32(out, word);
      for (size_t done = RleSpillWords; done < count; done += RleSpillWords)
        Fill32(out + done, word);
    } else if (count <= room) {
      FillWords(out, word, count);
    } else {
      FillWords(out, word, room);
      out += room;
      why = RleStopBufferFull;
      break;
    }
    out += count;
  }

done:
  if (stop) *stop = why;
  return (uint32_t)(out - pixels) * 4;
}
