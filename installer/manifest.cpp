// The payload manifest, filled from the table the packer generated.
#include "installer/payload.h"

PayloadEntry PayloadManifest[PayloadCount + 1];

// The table and its streams are constants of the program, so loading cannot
// fail; the result stays a failure flag for the start-up sequence's sake.
bool LoadManifest(void) {
  for (int i = 1; i <= PayloadCount; i++) PayloadManifest[i] = PayloadTable[i - 1];
  return false;
}
