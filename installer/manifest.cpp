// The payload manifest, filled from the table the packer generated.
#include "installer/payload.h"

extern "C" const unsigned char RlePicture[];
extern "C" const unsigned char RlePictureEnd[];

PayloadEntry PayloadManifest[PayloadCount + 1];

// The table and its streams are constants of the program, but the program's
// file may have been damaged on its way (a cut download, a bad sector): it
// loads only when the payload and the picture are exactly what was packed.
bool LoadManifest(void) {
  for (int i = 1; i <= PayloadCount; i++) PayloadManifest[i] = PayloadTable[i - 1];
  bool whole = VerifyEmbeddedData(PayloadManifest + 1, PayloadCount, PayloadData,
                                  (size_t)(PayloadDataEnd - PayloadData), PayloadDataCheck, RlePicture,
                                  (size_t)(RlePictureEnd - RlePicture), PictureDataCheck);
  return !whole;
}
