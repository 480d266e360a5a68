// The payload manifest: shared by the packer (buildtools) and the installer.
//
// PayloadData is one read-only block holding 37 zlib streams back to back in
// manifest order, no headers or padding between them:
//
//   | stream 1 | stream 2 | ... | stream 37 |
//   ^ entry 1 packed_data      entry 37's last byte is the block's last byte
//
// Each stream is a complete zlib stream (78 9C ... Adler-32) that inflates to
// exactly unpacked_size bytes; its boundaries are known only from packed_size.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  PayloadCount = 37,
  ProbeEntry = 1,        // a font file; the installed-state probe opens it
  MainProgramEntry = 27  // "Dizu.EXE", the shortcut's target and the largest entry
};

// The install action writes each file under this name in the program folder
// first, then moves it over the old file. '~' is valid in 8.3 names, but the
// packer's own rule for entry names excludes it, so no entry can take this
// name; the packer checks that its path fits too.
static const char UnpackTemporaryName[] = "~Dizu.tmp";

struct PayloadEntry {
  const char *name;                   // 8.3 file name, no folder
  uint32_t packed_size;               // bytes of the entry's zlib stream
  uint32_t unpacked_size;             // bytes of the file once inflated
  const unsigned char *packed_data;   // first byte of the stream inside PayloadData
};

extern "C" const unsigned char PayloadData[];
extern "C" const unsigned char PayloadDataEnd[];
extern const PayloadEntry PayloadTable[PayloadCount];     // generated at build time
extern PayloadEntry PayloadManifest[PayloadCount + 1];    // entries 1..37

// True when every entry's stream lies inside the block. No I/O, no allocation.
bool PayloadEntriesFit(const PayloadEntry *entries, size_t entry_count, const unsigned char *block,
                       size_t block_nbytes);

bool LoadManifest(void);                // true when the payload cannot be read
