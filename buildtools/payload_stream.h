// One payload entry's zlib stream, as the packer makes it: deflate by
// libdeflate at its highest level inside the zlib format (78 9C ... Adler-32),
// then inflated again with zlib and compared byte for byte, so that an encoder
// fault stops the build instead of reaching the installer's uncompress.
#pragma once
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// True when packed starts with 78 9C and zlib inflates it to exactly bytes,
// using every byte of it; else false with the problem in words.
inline bool CheckEntryStream(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &packed,
                             std::string &problem) {
  if (packed.size() < 2 || packed[0] != 0x78 || packed[1] != 0x9C) {
    problem = "the packed stream does not start with 78 9C";
    return false;
  }
  // One byte to spare shows a stream that inflates to more than the file.
  std::vector<uint8_t> inflated(bytes.size() + 1);
  uLongf produced = (uLongf)inflated.size();
  uLong consumed = (uLong)packed.size();
  int status = uncompress2(inflated.data(), &produced, packed.data(), &consumed);
  if (status != Z_OK) {
    problem = "zlib cannot inflate the packed stream again (status " + std::to_string(status) + ")";
    return false;
  }
  if (consumed != packed.size()) {
    problem = "the packed stream ends after " + std::to_string(consumed) + " of its " +
              std::to_string(packed.size()) + " bytes";
    return false;
  }
  if (produced != bytes.size()) {
    problem = "the packed stream inflates to " + std::to_string(produced) + " bytes, not " +
              std::to_string(bytes.size());
    return false;
  }
  for (size_t i = 0; i < bytes.size(); i++) {
    if (inflated[i] != bytes[i]) {
      problem = "the packed stream inflates to other bytes than the file's (first at byte " +
                std::to_string(i) + ")";
      return false;
    }
  }
  return true;
}

// Packs bytes into one checked zlib stream; false with the problem in words.
inline bool PackEntryStream(const std::vector<uint8_t> &bytes, std::vector<uint8_t> &packed,
                            std::string &problem) {
  libdeflate_compressor *compressor = libdeflate_alloc_compressor(12);
  if (!compressor) {
    problem = "libdeflate cannot make its compressor (out of memory)";
    return false;
  }
  static const uint8_t NoBytes[1] = {0};
  const uint8_t *source = bytes.empty() ? NoBytes : bytes.data();
  packed.resize(libdeflate_zlib_compress_bound(compressor, bytes.size()));
  size_t packed_nbytes = libdeflate_zlib_compress(compressor, source, bytes.size(), packed.data(), packed.size());
  libdeflate_free_compressor(compressor);
  packed.resize(packed_nbytes);
  if (packed_nbytes < 2) {
    problem = "libdeflate cannot compress it";
    return false;
  }
  // libdeflate marks level 12 as its slowest (FLEVEL 3: 78 DA). FLEVEL is
  // advice to readers and plays no part in inflating, and 0x789C is a
  // multiple of 31, so the header check (FCHECK) stays valid: every stream
  // keeps the header 78 9C that the table promises. A first byte other than
  // 78 (deflate, 32 KiB window) or a preset dictionary is not ours to mend.
  if (packed[0] != 0x78 || (packed[1] & 0x20)) {
    char header[8];
    snprintf(header, sizeof header, "%02X %02X", packed[0], packed[1]);
    problem = std::string("libdeflate wrote the zlib header ") + header + ", not 78 with no dictionary";
    return false;
  }
  packed[1] = 0x9C;
  return CheckEntryStream(bytes, packed, problem);
}
