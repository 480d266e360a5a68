// make_sample_app: writes the bundled sample application, the installer's
// default payload, into a folder of the build tree.
//
//   make_sample_app --list payload.list --out FOLDER
//
// The 37 files take their names from the list and their sizes from the table
// below, which reproduces the shipped application's file sizes kind by kind.
// Their contents are made up: a seeded generator of our own mixes chunks of a
// small per-file vocabulary (compresses well) with chunks of noise (does not),
// and the share of noise is searched per file until zlib's default level packs
// the file to the shipped application's ratio for its kind. The output is the
// same on every run and every machine.
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "buildtools/payload_list.h"

namespace fs = std::filesystem;

enum FileKind { KindCdb, KindPdb, KindFnt, KindDll, KindExe, KindTotal };

static const char *const KindName[KindTotal] = {"CDB", "PDB", "FNT", "dll", "EXE"};

// The shipped application's bytes per kind: unpacked totals are reproduced
// exactly, packed totals within a few per cent.
static const uint32_t KindUnpacked[KindTotal] = {440027, 76, 262604, 126976, 752640};
static const uint32_t KindPacked[KindTotal] = {150014, 54, 28686, 56476, 723771};

struct SampleFile {
  FileKind kind;
  uint32_t unpacked_size;
  uint32_t packed_target;  // 0: the kind's ratio applies
};

// Entry 1 is the font that the installed-state probe opens; it packs less
// tightly than the other fonts (2,244 bytes in the shipped application).
static const SampleFile SampleTable[37] = {
    {KindFnt, 11298, 2244},  {KindCdb, 7129, 0},  {KindCdb, 23434, 0}, {KindCdb, 7356, 0},
    {KindCdb, 29426, 0},     {KindCdb, 11376, 0}, {KindCdb, 16457, 0}, {KindCdb, 7053, 0},
    {KindCdb, 28136, 0},     {KindPdb, 76, 0},    {KindCdb, 23813, 0}, {KindCdb, 6977, 0},
    {KindCdb, 27985, 0},     {KindCdb, 8266, 0},  {KindFnt, 75177, 0}, {KindCdb, 5005, 0},
    {KindCdb, 29198, 0},     {KindCdb, 17291, 0}, {KindCdb, 13120, 0}, {KindCdb, 16609, 0},
    {KindCdb, 24496, 0},     {KindDll, 126976, 0}, {KindCdb, 19870, 0}, {KindCdb, 20401, 0},
    {KindCdb, 6673, 0},      {KindCdb, 5612, 0},  {KindExe, 752640, 0}, {KindCdb, 21083, 0},
    {KindCdb, 9025, 0},      {KindCdb, 21387, 0}, {KindCdb, 5536, 0},  {KindCdb, 9100, 0},
    {KindCdb, 18213, 0},     {KindFnt, 39736, 0}, {KindFnt, 53697, 0}, {KindFnt, 35440, 0},
    {KindFnt, 47256, 0},
};

// ---- a small seeded generator (splitmix64) ----------------------------------
struct Prng {
  uint64_t state;
};

static uint64_t NextRandom(Prng &prng) {
  uint64_t z = (prng.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

static uint32_t RandomBelow(Prng &prng, uint32_t bound) {
  return (uint32_t)(NextRandom(prng) % bound);
}

// One phrase of a file's vocabulary, shaped after its kind: fixed-width text
// records for the data files, glyph rows for the fonts, code-like bytes for
// the programs.
static std::vector<uint8_t> MakePhrase(FileKind kind, Prng &prng) {
  std::vector<uint8_t> phrase;
  switch (kind) {
  case KindPdb: {
    // Settings: one short field padded with blanks to a fixed width.
    static const char *const Keys[] = {"SHOP", "TILL", "TAX"};
    const char *key = Keys[RandomBelow(prng, 3)];
    phrase.insert(phrase.end(), key, key + strlen(key));
    phrase.push_back('=');
    phrase.push_back((uint8_t)('0' + RandomBelow(prng, 10)));
    while (phrase.size() < 16) phrase.push_back(' ');
    break;
  }
  case KindCdb: {
    static const char *const Words[] = {"ITEM", "CODE", "NAME", "PRICE", "QTY",  "UNIT",
                                        "DATE", "SHOP", "CASH", "CARD",  "TAX",  "NOTE"};
    uint32_t count = 2 + RandomBelow(prng, 3);
    for (uint32_t i = 0; i < count; i++) {
      const char *word = Words[RandomBelow(prng, 12)];
      phrase.insert(phrase.end(), word, word + strlen(word));
      phrase.push_back('=');
      uint32_t digits = 1 + RandomBelow(prng, 6);
      for (uint32_t d = 0; d < digits; d++) phrase.push_back((uint8_t)('0' + RandomBelow(prng, 10)));
      phrase.push_back(';');
    }
    phrase.push_back('\r');
    phrase.push_back('\n');
    break;
  }
  case KindFnt: {
    static const uint8_t Rows[] = {0x00, 0x18, 0x3C, 0x66, 0x7E, 0xC3, 0xFF, 0x81};
    uint32_t height = 8 + RandomBelow(prng, 9);
    for (uint32_t i = 0; i < height; i++) {
      uint8_t row = Rows[RandomBelow(prng, 8)];
      phrase.push_back(row);
      phrase.push_back(0);
    }
    break;
  }
  case KindDll:
  case KindExe: {
    static const uint8_t Code[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x53, 0x56, 0x57, 0xE8, 0x00,
                                   0x5F, 0x5E, 0x5B, 0xC9, 0xC3, 0x90, 0x6A, 0xFF, 0x50, 0x8D};
    uint32_t length = 12 + RandomBelow(prng, 24);
    for (uint32_t i = 0; i < length; i++) phrase.push_back(Code[RandomBelow(prng, 20)]);
    break;
  }
  default:
    break;
  }
  return phrase;
}

// The file's bytes for a noise share of noise_share/65536. Chunk lengths and
// the draw that decides each chunk do not depend on the share, so a larger
// share turns more of the same chunks into noise and packs larger.
static std::vector<uint8_t> MakeContents(int entry, const SampleFile &file, uint32_t noise_share) {
  Prng shape = {0xD12u * 1000003u + (uint64_t)entry};
  Prng words = {0x2984u * 7919u + (uint64_t)entry};
  Prng noise = {0x5EEDu * 104729u + (uint64_t)entry};
  std::vector<std::vector<uint8_t>> vocabulary;
  for (int i = 0; i < 16; i++) vocabulary.push_back(MakePhrase(file.kind, words));

  // Small files get small chunks, so that the share can still be tuned.
  uint32_t chunk_spread = file.unpacked_size / 8;
  if (chunk_spread > 125) chunk_spread = 125;
  if (chunk_spread < 1) chunk_spread = 1;
  std::vector<uint8_t> bytes;
  bytes.reserve(file.unpacked_size);
  while (bytes.size() < file.unpacked_size) {
    uint32_t chunk = 4 + RandomBelow(shape, chunk_spread);
    bool noisy = RandomBelow(shape, 65536) < noise_share;
    uint32_t room = file.unpacked_size - (uint32_t)bytes.size();
    if (chunk > room) chunk = room;
    if (noisy) {
      for (uint32_t i = 0; i < chunk; i++) bytes.push_back((uint8_t)NextRandom(noise));
    } else {
      while (chunk > 0) {
        const std::vector<uint8_t> &phrase = vocabulary[RandomBelow(words, 16)];
        uint32_t take = phrase.size() < chunk ? (uint32_t)phrase.size() : chunk;
        bytes.insert(bytes.end(), phrase.begin(), phrase.begin() + take);
        chunk -= take;
      }
    }
  }
  if ((file.kind == KindDll || file.kind == KindExe) && bytes.size() >= 2) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
  }
  return bytes;
}

static uint32_t PackedSize(const std::vector<uint8_t> &bytes) {
  uLongf packed_nbytes = compressBound((uLong)bytes.size());
  std::vector<uint8_t> packed(packed_nbytes);
  if (compress2(packed.data(), &packed_nbytes, bytes.data(), (uLong)bytes.size(),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return 0;
  return (uint32_t)packed_nbytes;
}

static uint32_t PackedTarget(const SampleFile &file) {
  if (file.packed_target) return file.packed_target;
  uint32_t unpacked = KindUnpacked[file.kind], packed = KindPacked[file.kind];
  // Entry 1's bytes come out of the font kind's budget.
  if (file.kind == KindFnt) {
    unpacked -= SampleTable[0].unpacked_size;
    packed -= SampleTable[0].packed_target;
  }
  return (uint32_t)((uint64_t)file.unpacked_size * packed / unpacked);
}

// Searches the noise share whose packed size comes closest to the target.
static std::vector<uint8_t> TuneContents(int entry, const SampleFile &file, uint32_t &packed_nbytes) {
  uint32_t target = PackedTarget(file);
  uint32_t low = 0, high = 65536, best_share = 0, best_miss = UINT32_MAX;
  while (low <= high) {
    uint32_t share = (low + high) / 2;
    uint32_t packed = PackedSize(MakeContents(entry, file, share));
    uint32_t miss = packed > target ? packed - target : target - packed;
    if (miss < best_miss) best_miss = miss, best_share = share;
    if (packed < target) low = share + 1;
    else if (share == 0) break;
    else high = share - 1;
  }
  std::vector<uint8_t> bytes = MakeContents(entry, file, best_share);
  packed_nbytes = PackedSize(bytes);
  return bytes;
}

static bool ReadNames(const char *list_path, std::vector<std::string> &names) {
  std::vector<PayloadListEntry> entries;
  std::string error;
  if (!ReadPayloadList(list_path, entries, &error)) {
    fprintf(stderr, "make_sample_app: %s: %s\n", list_path, error.c_str());
    return false;
  }
  for (const PayloadListEntry &entry : entries) names.push_back(entry.name);
  if (names.size() != 37) {
    fprintf(stderr, "make_sample_app: %s: %zu entries, the sample application has exactly 37\n",
            list_path, names.size());
    return false;
  }
  // Each name becomes a file right inside the output folder, never elsewhere.
  for (size_t i = 0; i < names.size(); i++) {
    const std::string &name = names[i];
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
      fprintf(stderr, "make_sample_app: %s: entry %zu \"%s\": not a plain file name\n", list_path,
              i + 1, name.c_str());
      return false;
    }
  }
  return true;
}

static bool WriteFileAtomically(const fs::path &path, const std::vector<uint8_t> &bytes) {
  fs::path temporary = path;
  temporary += ".tmp";
  FILE *out = fopen(temporary.c_str(), "wb");
  bool written = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out && fclose(out) != 0) written = false;
  std::error_code error;
  if (written) fs::rename(temporary, path, error);
  if (!written || error) {
    fprintf(stderr, "make_sample_app: %s: cannot write: %s\n", path.c_str(),
            error ? error.message().c_str() : strerror(errno));
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

int main(int argc, char **argv) {
  const char *list_path = nullptr, *out_dir = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--list")) list_path = argv[i + 1];
    else if (!strcmp(argv[i], "--out")) out_dir = argv[i + 1];
  }
  if (!list_path || !out_dir || argc != 5) {
    fprintf(stderr, "usage: make_sample_app --list payload.list --out FOLDER\n");
    return 2;
  }
  std::vector<std::string> names;
  if (!ReadNames(list_path, names)) return 1;
  std::error_code error;
  fs::create_directories(out_dir, error);
  if (error) {
    fprintf(stderr, "make_sample_app: %s: cannot create: %s\n", out_dir, error.message().c_str());
    return 1;
  }

  uint64_t unpacked[KindTotal] = {}, packed[KindTotal] = {};
  for (int i = 0; i < 37; i++) {
    uint32_t packed_nbytes = 0;
    std::vector<uint8_t> bytes = TuneContents(i + 1, SampleTable[i], packed_nbytes);
    if (!WriteFileAtomically(fs::path(out_dir) / names[i], bytes)) return 1;
    unpacked[SampleTable[i].kind] += bytes.size();
    packed[SampleTable[i].kind] += packed_nbytes;
  }

  // Self-check: the sample must stand in for the shipped application.
  bool fits = true;
  for (int k = 0; k < KindTotal; k++) {
    double ratio = (double)packed[k] / KindPacked[k];
    if (unpacked[k] != KindUnpacked[k] || ratio < 0.9 || ratio > 1.1) {
      fprintf(stderr,
              "make_sample_app: kind %s: %llu bytes packing to %llu, expected %u packing to %u "
              "(within 10%%)\n",
              KindName[k], (unsigned long long)unpacked[k], (unsigned long long)packed[k],
              KindUnpacked[k], KindPacked[k]);
      fits = false;
    }
  }
  return fits ? 0 : 1;
}
