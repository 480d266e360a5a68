// The whole-file check: the places read as zeros, the running CRC, and the
// check of a file read in pieces. No I/O of its own, no allocation.
#include "installer/image_check.h"

#include <zlib.h>

static uint32_t ReadLe16(const uint8_t *at) { return at[0] | (uint32_t)at[1] << 8; }
static uint32_t ReadLe32(const uint8_t *at) { return ReadLe16(at) | ReadLe16(at + 2) << 16; }

enum {
  DosHeaderNeeded = 0x40,      // e_lfanew at 0x3C
  PeSignatureSize = 4,         // "PE\0\0"
  FileHeaderSize = 20,
  OptionalMagicPe32 = 0x10B,
  ChecksumInOptional = 64,
  DirectoryCountInOptional = 92,
  CertificateInOptional = 96 + 4 * 8,  // data directory entry 4
  CertificateEntrySize = 8
};

bool FindImagePlaces(const uint8_t *head, size_t head_nbytes, uint32_t seal_offset, ImagePlaces *places) {
  if (head_nbytes < DosHeaderNeeded || head[0] != 'M' || head[1] != 'Z') return false;
  uint32_t pe_at = ReadLe32(head + 0x3C);
  uint32_t optional_at = pe_at + PeSignatureSize + FileHeaderSize;
  // Every field read below lies before the end of the certificate entry.
  if (pe_at > head_nbytes || head_nbytes - pe_at < PeSignatureSize + FileHeaderSize + CertificateInOptional +
                                                         CertificateEntrySize)
    return false;
  if (ReadLe32(head + pe_at) != 0x00004550u) return false;  // "PE\0\0"
  uint32_t optional_nbytes = ReadLe16(head + pe_at + PeSignatureSize + 16);
  if (ReadLe16(head + optional_at) != OptionalMagicPe32) return false;
  if (optional_nbytes < CertificateInOptional + CertificateEntrySize) return false;
  if (ReadLe32(head + optional_at + DirectoryCountInOptional) < 5) return false;
  places->checksum_at = optional_at + ChecksumInOptional;
  places->certificate_at = optional_at + CertificateInOptional;
  places->seal_result_at = seal_offset + ImageSealResultOffset;
  return true;
}

void StartImageCrc(ImageCrc *state, const ImagePlaces &places) {
  state->places = places;
  state->fed_nbytes = 0;
  state->crc = (uint32_t)crc32(0L, Z_NULL, 0);
}

// The bytes of [from, to) that lie inside the place [at, at + nbytes).
static bool Overlap(uint64_t from, uint64_t to, uint64_t at, uint64_t nbytes, uint64_t *start, uint64_t *end) {
  *start = from > at ? from : at;
  *end = to < at + nbytes ? to : at + nbytes;
  return *start < *end;
}

void FeedImageCrc(ImageCrc *state, const uint8_t *piece, size_t piece_nbytes) {
  static const uint8_t Zeros[ImageSealResultSize] = {0};
  const struct {
    uint64_t at, nbytes;
  } skips[3] = {{state->places.checksum_at, 4},
                {state->places.certificate_at, CertificateEntrySize},
                {state->places.seal_result_at, ImageSealResultSize}};
  uint64_t from = state->fed_nbytes, to = from + piece_nbytes;
  uLong crc = state->crc;
  uint64_t done = from;  // file offset up to which the CRC has been fed
  while (done < to) {
    // The nearest place that begins at or after `done` and overlaps the rest.
    uint64_t next_start = to, next_end = to;
    for (const auto &skip : skips) {
      uint64_t start, end;
      if (Overlap(done, to, skip.at, skip.nbytes, &start, &end) && start < next_start) {
        next_start = start;
        next_end = end;
      }
    }
    // Pieces are at most a buffer long, so the lengths fit zlib's 32-bit ones.
    crc = crc32(crc, piece + (done - from), (uInt)(next_start - done));
    if (next_end > next_start) crc = crc32(crc, Zeros, (uInt)(next_end - next_start));
    done = next_end;
  }
  state->crc = (uint32_t)crc;
  state->fed_nbytes = to;
}

// Fills the buffer as far as the source and `wanted` allow.
static bool ReadFully(ImageReader read, void *source, uint8_t *buffer, size_t wanted, size_t *got) {
  *got = 0;
  while (*got < wanted) {
    size_t read_nbytes = 0;
    if (!read(source, buffer + *got, wanted - *got, &read_nbytes)) return false;
    if (read_nbytes == 0) break;
    *got += read_nbytes;
  }
  return true;
}

ImageCheckResult CheckImage(ImageReader read, void *source, uint8_t *buffer, size_t buffer_nbytes,
                            const ImageSeal &seal) {
  if (seal.covered_nbytes == 0) return ImageNotSealed;
  uint64_t left = seal.covered_nbytes;
  ImageCrc state;
  bool started = false;
  while (left > 0) {
    size_t wanted = left < buffer_nbytes ? (size_t)left : buffer_nbytes;
    size_t got = 0;
    if (!ReadFully(read, source, buffer, wanted, &got)) return ImageReadFailed;
    if (!started) {
      ImagePlaces places;
      if (!FindImagePlaces(buffer, got, seal.seal_offset, &places)) return ImageNotPe32;
      StartImageCrc(&state, places);
      started = true;
    }
    if (got < wanted) return ImageShort;
    FeedImageCrc(&state, buffer, got);
    left -= got;
  }
  return state.crc == seal.crc ? ImageWhole : ImageCrcDiffers;
}
