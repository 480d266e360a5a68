// The check of the whole executable: shared by the build tool that seals the
// linked file (buildtools/seal_image) and the installer, which checks its own
// file first thing at start-up.
//
// The seal is zlib's CRC-32 of the file's first covered_nbytes bytes, with
// three places read as zeros, since they change after sealing or hold the
// seal itself:
//
//   place                                   file offset           bytes
//   optional header's CheckSum              e_lfanew + 88         4
//   data directory's certificate entry      e_lfanew + 152        8     (PE32)
//   the ImageSeal's result fields           seal_offset + 16      12
//
// An Authenticode signature fills the first two and appends its data past
// covered_nbytes, so a signed file keeps its seal.
#pragma once
#include <stddef.h>
#include <stdint.h>

// How the build tool finds the record in the linked file. Only the record
// itself holds these words, and the tool refuses a file that holds them
// anywhere else.
enum : uint32_t {
  ImageSealMarker0 = 0x7A69D41Bu,
  ImageSealMarker1 = 0xC35E08A6u,
  ImageSealMarker2 = 0x5F1B93E2u,
  ImageSealMarker3 = 0x84D0276Cu
};

// Linked into the installer with zero results; the tool fills them in.
struct ImageSeal {
  uint32_t marker[4];        // ImageSealMarker0..3
  uint32_t seal_offset;      // file offset of this record
  uint32_t covered_nbytes;   // bytes from the file's start that the CRC covers; 0: never sealed
  uint32_t crc;              // zlib crc32 of them, the three places as zeros
};

enum {
  ImageSealResultOffset = 16,  // seal_offset, covered_nbytes and crc, read as zeros
  ImageSealResultSize = 12
};

// Why a check failed; ImageWhole when it did not.
enum ImageCheckResult {
  ImageWhole = 0,
  ImageNotSealed = 1,   // the record holds no covered length: the sealing step never ran
  ImageNotPe32 = 2,     // no MZ / PE signature, or no 32-bit optional header, in the first piece
  ImageShort = 3,       // the file ends before the covered length
  ImageReadFailed = 4,  // the reader reported an error
  ImageCrcDiffers = 5   // a byte inside the covered length is not as sealed
};

// The three places, found from the headers.
struct ImagePlaces {
  uint32_t checksum_at;
  uint32_t certificate_at;
  uint32_t seal_result_at;
};

// Finds the places from the file's first head_nbytes bytes (the headers must
// lie inside them); false when they are no PE32 headers.
bool FindImagePlaces(const uint8_t *head, size_t head_nbytes, uint32_t seal_offset, ImagePlaces *places);

// A running CRC over a file fed in pieces, in order, from its first byte.
struct ImageCrc {
  ImagePlaces places;
  uint64_t fed_nbytes;
  uint32_t crc;
};

void StartImageCrc(ImageCrc *state, const ImagePlaces &places);
void FeedImageCrc(ImageCrc *state, const uint8_t *piece, size_t piece_nbytes);

// Fills buffer with up to capacity bytes of the source, from where the last
// call ended; *read_nbytes 0 means the end. False on a read error.
typedef bool (*ImageReader)(void *source, uint8_t *buffer, size_t capacity, size_t *read_nbytes);

// Reads the source through `read` in pieces of buffer_nbytes (the first
// piece must hold the headers: a few KiB do) and compares it with the seal. Stops at covered_nbytes:
// what follows (a signature) is not read.
ImageCheckResult CheckImage(ImageReader read, void *source, uint8_t *buffer, size_t buffer_nbytes,
                            const ImageSeal &seal);
