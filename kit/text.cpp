/*
 * Bounded string building: AppendText is the core that CopyText, JoinText and the number routines
 * go through, finding the current end of `out` with BoundedLength so it never scans past
 * out_nbytes. CopyText and JoinText first empty `out` and then append; AppendUnsigned,
 * AppendSigned and AppendHex32 format into a local array and append that. RightStr writes its
 * fixed-width result directly.
 */
#include "kit/text.h"

#include <string.h>

// Counts bytes up to the first NUL but stops at limit, so a buffer without a NUL is not read past
// its end.
static size_t BoundedLength(const char *text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) n++;
  return n;
}

size_t RightStr(char *out, size_t out_nbytes, const char *text, uint32_t count) {
  if (out_nbytes == 0) return 0;
  if (count > RightStrMaxCount) count = RightStrMaxCount;
  // Leaves room for the NUL: with out_nbytes 4 and count 10, count becomes 3.
  if (count > out_nbytes - 1) count = (uint32_t)(out_nbytes - 1);
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  size_t blanks = 0;
  // Example: text "abcdef" with count 3 skips 3 bytes and copies "def"; text "ab" with count 5
  // writes 3 blanks, then "ab".
  if (length >= count) {
    text += length - count;
  } else {
    blanks = count - length;
  }
  memset(out, ' ', blanks);
  memcpy(out + blanks, text, count - blanks);
  out[count] = 0;
  return count;
}

size_t AppendText(char *out, size_t out_nbytes, const char *text) {
  if (out_nbytes == 0) return 0;
  size_t used = BoundedLength(out, out_nbytes);
  // With no NUL inside the buffer, its last byte becomes the NUL, so the text is out_nbytes - 1
  // bytes long and room below comes out 0.
  if (used == out_nbytes) {
    used = out_nbytes - 1;
    out[used] = 0;
  }
  if (text == nullptr) return used;
  size_t room = out_nbytes - 1 - used;
  size_t add = BoundedLength(text, room);
  memcpy(out + used, text, add);
  out[used + add] = 0;
  return used + add;
}

size_t CopyText(char *out, size_t out_nbytes, const char *text) {
  if (out_nbytes == 0) return 0;
  out[0] = 0;
  return AppendText(out, out_nbytes, text);
}

size_t JoinText(char *out, size_t out_nbytes, const char *const *parts, size_t part_count) {
  if (out_nbytes == 0) return 0;
  out[0] = 0;
  size_t length = 0;
  // Each call returns the whole length so far, so the last one gives the total; with no parts the
  // result stays 0.
  for (size_t i = 0; i < part_count; i++) length = AppendText(out, out_nbytes, parts[i]);
  return length;
}

// Digits of `magnitude` with an optional minus sign, into a buffer large
// enough for any 64-bit value.
static void FormatDecimal(char *digits, bool negative, uint64_t magnitude) {
  // Twenty digits hold any uint64_t; the do-while loop still writes one '0' when magnitude is
  // zero.
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t at = 0;
  if (negative) digits[at++] = '-';
  while (n > 0) digits[at++] = reversed[--n];
  digits[at] = 0;
}

static uint64_t Magnitude(int64_t value) {
  // Negating in unsigned arithmetic keeps INT64_MIN well defined.
  return value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
}

size_t AppendUnsigned(char *out, size_t out_nbytes, uint64_t value) {
  char digits[24];
  FormatDecimal(digits, false, value);
  return AppendText(out, out_nbytes, digits);
}

size_t AppendSigned(char *out, size_t out_nbytes, int64_t value) {
  char digits[24];
  FormatDecimal(digits, value < 0, Magnitude(value));
  return AppendText(out, out_nbytes, digits);
}

size_t AppendHex32(char *out, size_t out_nbytes, uint32_t value) {
  static const char HexDigits[] = "0123456789ABCDEF";
  char text[11] = {'0', 'x'};
  // Shifts of 28, 24, down to 0 take the nibbles from the highest, so 0x80040154 prints in that
  // order.
  for (int i = 0; i < 8; i++) text[2 + i] = HexDigits[(value >> (28 - 4 * i)) & 15];
  text[10] = 0;
  return AppendText(out, out_nbytes, text);
}

void UpperAscii(char *text) {
  for (; *text != 0; text++) {
    if (*text >= 'a' && *text <= 'z') *text = (char)(*text - 'a' + 'A');
  }
}
