// Bytes written as hexadecimal pairs, blanks between them ignored: "01 FE 00".
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include <vector>

inline std::vector<uint8_t> ParseHex(const char *hex) {
  std::vector<uint8_t> bytes;
  for (const char *p = hex; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    char pair[3] = {p[0], p[1], 0};
    bytes.push_back((uint8_t)strtoul(pair, nullptr, 16));
    p += 2;
  }
  return bytes;
}
