// The payload table's bounds: every stream the install action inflates lies
// inside the embedded block.
#include "installer/payload.h"

bool PayloadEntriesFit(const PayloadEntry *entries, size_t entry_count, const unsigned char *block,
                       size_t block_nbytes) {
  uintptr_t block_start = (uintptr_t)block;
  for (size_t i = 0; i < entry_count; i++) {
    uintptr_t start = (uintptr_t)entries[i].packed_data;
    if (start < block_start || start - block_start > block_nbytes) return false;
    if (entries[i].packed_size > block_nbytes - (start - block_start)) return false;
  }
  return true;
}
