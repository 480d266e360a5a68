// The check of the executable's own data that start-up runs before anything
// is written: a damaged download must not overwrite a working installation.
#include "installer/payload.h"

#include <zlib.h>

static bool MatchesCheck(const unsigned char *data, size_t nbytes, EmbeddedDataCheck check) {
  if (nbytes != check.nbytes) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; the recorded length already fits one.
  crc = crc32(crc, data, (uInt)nbytes);
  return (uint32_t)crc == check.crc;
}

bool VerifyEmbeddedData(const PayloadEntry *entries, size_t entry_count,
                        const unsigned char *block, size_t block_nbytes, EmbeddedDataCheck block_check,
                        const unsigned char *picture, size_t picture_nbytes,
                        EmbeddedDataCheck picture_check) {
  uintptr_t block_start = (uintptr_t)block;
  for (size_t i = 0; i < entry_count; i++) {
    uintptr_t start = (uintptr_t)entries[i].packed_data;
    if (start < block_start || start - block_start > block_nbytes) return false;
    if (entries[i].packed_size > block_nbytes - (start - block_start)) return false;
  }
  return MatchesCheck(block, block_nbytes, block_check) &&
         MatchesCheck(picture, picture_nbytes, picture_check);
}
