// seal_image: seals the linked Installer.exe for its start-up check.
//
//   seal_image FILE
//
// Finds the one ImageSeal record in FILE by its marker, computes the CRC-32 of
// the whole file with the three places of installer/image_check.h read as
// zeros, and writes the record's offset, the file's length and the CRC into
// the record. Sealing a sealed file again gives the same bytes. A file that
// is already signed is refused: the signature must be added after sealing.
// Any problem stops it with one error line and leaves FILE as it was (the
// result is written to a temporary that is renamed over FILE).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installer/image_check.h"

static int Fail(const std::string &path, const std::string &problem) {
  fprintf(stderr, "seal_image: %s: %s\n", path.c_str(), problem.c_str());
  return 1;
}

static bool ReadWhole(const std::string &path, std::vector<uint8_t> &bytes) {
  FILE *in = fopen(path.c_str(), "rb");
  if (!in) return false;
  uint8_t piece[65536];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, in)) > 0) bytes.insert(bytes.end(), piece, piece + got);
  bool failed = ferror(in);
  fclose(in);
  return !failed;
}

static void WriteLe32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = (uint8_t)(value >> (8 * i));
}

// Offsets of every copy of the marker, as the record stores it (little-endian).
static std::vector<size_t> FindMarkers(const std::vector<uint8_t> &bytes) {
  uint8_t marker[16];
  const uint32_t words[4] = {ImageSealMarker0, ImageSealMarker1, ImageSealMarker2, ImageSealMarker3};
  for (int i = 0; i < 4; i++) WriteLe32(marker + 4 * i, words[i]);
  std::vector<size_t> found;
  for (size_t at = 0; at + sizeof(ImageSeal) <= bytes.size(); at++) {
    if (memcmp(bytes.data() + at, marker, sizeof marker) == 0) found.push_back(at);
  }
  return found;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seal_image FILE\n");
    return 2;
  }
  std::string path = argv[1];
  std::vector<uint8_t> bytes;
  if (!ReadWhole(path, bytes)) return Fail(path, std::string("cannot read: ") + strerror(errno));
  if (bytes.size() >= 0xFFFFFFFFu) return Fail(path, "4 GiB or larger; the seal's length has 32 bits");

  std::vector<size_t> markers = FindMarkers(bytes);
  if (markers.empty()) return Fail(path, "no seal record (its marker is not in the file)");
  if (markers.size() > 1)
    return Fail(path, "the seal record's marker occurs " + std::to_string(markers.size()) +
                          " times (first at " + std::to_string(markers[0]) + ", then at " +
                          std::to_string(markers[1]) + "); it must occur once");
  size_t seal_at = markers[0];

  ImagePlaces places;
  if (!FindImagePlaces(bytes.data(), bytes.size(), (uint32_t)seal_at, &places))
    return Fail(path, "not a 32-bit Windows executable (no MZ and PE32 headers)");
  static const uint8_t NoCertificate[8] = {0};
  if (memcmp(bytes.data() + places.certificate_at, NoCertificate, sizeof NoCertificate) != 0)
    return Fail(path, "already signed; seal the linked file, then sign it");

  ImageCrc state;
  StartImageCrc(&state, places);
  FeedImageCrc(&state, bytes.data(), bytes.size());
  uint8_t *result = bytes.data() + seal_at + ImageSealResultOffset;
  WriteLe32(result, (uint32_t)seal_at);
  WriteLe32(result + 4, (uint32_t)bytes.size());
  WriteLe32(result + 8, state.crc);

  std::string temporary = path + ".sealing";
  struct stat info;
  bool written = stat(path.c_str(), &info) == 0;
  FILE *out = written ? fopen(temporary.c_str(), "wb") : NULL;
  written = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out && fclose(out) != 0) written = false;
  // The linker's file is executable; the sealed one replaces it with the same mode.
  if (written) written = chmod(temporary.c_str(), info.st_mode & 07777) == 0;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    int saved_errno = errno;
    remove(temporary.c_str());
    return Fail(path, std::string("cannot write the sealed file: ") + strerror(saved_errno));
  }
  return 0;
}
