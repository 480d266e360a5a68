// The payload manifest, filled from the table the packer generated.
#include "installer/payload.h"

PayloadEntry PayloadManifest[PayloadCount + 1];

// Start-up has checked the whole file against its seal before this runs; the
// table's bounds are checked once more here because the install action reads
// every stream through them.
bool LoadManifest(void) {
  for (int i = 1; i <= PayloadCount; i++) PayloadManifest[i] = PayloadTable[i - 1];
  return !PayloadEntriesFit(PayloadManifest + 1, PayloadCount, PayloadData,
                            (size_t)(PayloadDataEnd - PayloadData));
}
