// Bounded byte-string helpers for paths and the installer's own 8-bit messages.
//
// Every routine writes a NUL-terminated text into the caller's buffer `out` of
// `out_nbytes` bytes and never past it: a longer result is cut after
// out_nbytes - 1 bytes. With out_nbytes 0 nothing is written. Each returns the
// length of the text now in `out` (without the NUL). Texts are plain bytes:
// a cut may fall inside a multi-byte character.
//
// The installer's byte strings hold at most TextBytes bytes including the NUL,
// so a buffer of TextBytes bytes is the usual `out`.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  TextBytes = 255,         // longest byte string, terminating NUL included
  RightStrMaxCount = 255   // RightStr's largest count
};

// The last `count` characters of `text` when it has at least `count`,
// otherwise `text` preceded by as many blanks as are missing: always exactly
// `count` characters. count 0 gives the empty text; counts above
// RightStrMaxCount are taken as RightStrMaxCount, and a count that does not fit
// `out` as out_nbytes - 1. A null `text` counts as empty.
size_t RightStr(char *out, size_t out_nbytes, const char *text, uint32_t count);

// Copies `text` (null counts as empty).
size_t CopyText(char *out, size_t out_nbytes, const char *text);

// Appends `text` to the text already in `out`. If `out` holds no NUL within
// out_nbytes, it is treated as full: its last byte becomes the NUL.
size_t AppendText(char *out, size_t out_nbytes, const char *text);

// Copies `part_count` texts one after the other (null parts count as empty).
size_t JoinText(char *out, size_t out_nbytes, const char *const *parts, size_t part_count);

// Decimal forms, "-2", "0", "4294967295", added to `out` like AppendText.
size_t AppendUnsigned(char *out, size_t out_nbytes, uint64_t value);
size_t AppendSigned(char *out, size_t out_nbytes, int64_t value);

// "0x" and exactly 8 upper-case hexadecimal digits: "0x80040154".
size_t AppendHex32(char *out, size_t out_nbytes, uint32_t value);

// Turns the letters a to z into A to Z in place; every other byte stays.
void UpperAscii(char *text);
