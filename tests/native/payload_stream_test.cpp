// The packer's stream routine on files the encoder finds hard, inflated with
// zlib as the installer inflates them; and its own check, which stops the
// build on a stream that does not give the file back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "buildtools/payload_stream.h"

namespace {

uint64_t NextRandom(uint64_t &state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<uint8_t> RandomBytes(size_t nbytes, uint64_t seed) {
  std::vector<uint8_t> bytes(nbytes);
  for (uint8_t &b : bytes) b = (uint8_t)NextRandom(seed);
  return bytes;
}

// Over 4 MiB: fixed-width text records, runs of zeros and stretches of noise
// by turns, so that the encoder switches between matches, literals and
// stored blocks many times.
std::vector<uint8_t> MixedBytes() {
  std::vector<uint8_t> bytes;
  uint64_t seed = 26;
  while (bytes.size() < (4u << 20) + 4099) {
    switch (NextRandom(seed) % 3) {
      case 0:
        for (int record = 0; record < 200; record++) {
          std::string line = "ITEM " + std::to_string(NextRandom(seed) % 100000) + " PRICE " +
                             std::to_string(NextRandom(seed) % 1000) + "\r\n";
          line.resize(32, ' ');
          bytes.insert(bytes.end(), line.begin(), line.end());
        }
        break;
      case 1: bytes.insert(bytes.end(), 1 + NextRandom(seed) % 70000, 0); break;
      default: {
        std::vector<uint8_t> noise = RandomBytes(1 + NextRandom(seed) % 140000, NextRandom(seed));
        bytes.insert(bytes.end(), noise.begin(), noise.end());
      }
    }
  }
  bytes.resize((4u << 20) + 4099);
  return bytes;
}

uint32_t ReadBigEndian(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Stored blocks: 5 bytes of block header per 65,535 bytes (one at least),
// 6 of zlib wrapper.
size_t StoredSize(size_t nbytes) { return nbytes + 5 * (nbytes ? (nbytes + 65534) / 65535 : 1) + 6; }

TEST(PackEntryStream, HardFilesInflateWithZlibToTheirBytes) {
  const struct {
    const char *file;
    std::vector<uint8_t> bytes;
    size_t most_packed;  // what the stream may take at most
  } rows[] = {
      {"empty", {}, StoredSize(0)},
      {"one byte", {0xA5}, StoredSize(1)},
      {"all zeros, 1 MiB and 3", std::vector<uint8_t>((1u << 20) + 3, 0), 1100},
      {"random, three stored blocks and a bit", RandomBytes(3 * 65535 + 17, 7), StoredSize(3 * 65535 + 17)},
      {"records, zeros and noise, over 4 MiB", MixedBytes(), (4u << 20)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.file);
    std::vector<uint8_t> packed;
    std::string problem;
    ASSERT_TRUE(PackEntryStream(row.bytes, packed, problem)) << problem;
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x9C);
    EXPECT_LE(packed.size(), row.most_packed);
    EXPECT_EQ(ReadBigEndian(packed.data() + packed.size() - 4),
              (uint32_t)adler32(adler32(0, nullptr, 0), row.bytes.empty() ? nullptr : row.bytes.data(),
                                (uInt)row.bytes.size()));

    // As the installer does: one call into a buffer of exactly the file's size.
    std::vector<uint8_t> inflated(row.bytes.size());
    uLongf produced = (uLongf)inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &produced, packed.data(), (uLong)packed.size()), Z_OK);
    EXPECT_EQ(produced, row.bytes.size());
    EXPECT_TRUE(inflated == row.bytes);
    uLong consumed = (uLong)packed.size();
    produced = (uLongf)inflated.size();
    ASSERT_EQ(uncompress2(inflated.data(), &produced, packed.data(), &consumed), Z_OK);
    EXPECT_EQ(consumed, packed.size());
  }
}

// Each row spoils a good stream the way a faulty encoder could; the check
// must refuse it and say why.
TEST(CheckEntryStream, RefusesStreamsThatDoNotGiveTheFileBack) {
  std::vector<uint8_t> file;
  for (int i = 0; i < 3000; i++) file.push_back((uint8_t)("CUSTOMER RECORD "[i % 16] + i / 700));
  std::vector<uint8_t> good;
  std::string problem;
  ASSERT_TRUE(PackEntryStream(file, good, problem)) << problem;
  ASSERT_TRUE(CheckEntryStream(file, good, problem)) << problem;

  const struct {
    const char *fault;
    std::function<void(std::vector<uint8_t> &stream, std::vector<uint8_t> &bytes)> spoil;
    const char *expected;
  } rows[] = {
      {"header as libdeflate writes it", [](std::vector<uint8_t> &s, std::vector<uint8_t> &) { s[1] = 0xDA; },
       "does not start with 78 9C"},
      {"no header", [](std::vector<uint8_t> &s, std::vector<uint8_t> &) { s.resize(1); },
       "does not start with 78 9C"},
      {"a deflate byte changed", [](std::vector<uint8_t> &s, std::vector<uint8_t> &) { s[s.size() / 2] ^= 0x10; },
       "zlib cannot inflate"},
      {"Adler-32 wrong", [](std::vector<uint8_t> &s, std::vector<uint8_t> &) { s.back() ^= 1; },
       "zlib cannot inflate the packed stream again (status -3)"},
      {"cut short", [](std::vector<uint8_t> &s, std::vector<uint8_t> &) { s.pop_back(); },
       "zlib cannot inflate"},
      {"a byte past its end", [](std::vector<uint8_t> &s, std::vector<uint8_t> &) { s.push_back(0); },
       "ends after"},
      {"one byte more than the file", [](std::vector<uint8_t> &, std::vector<uint8_t> &b) { b.pop_back(); },
       "inflates to 3000 bytes, not 2999"},
      {"one byte less than the file", [](std::vector<uint8_t> &, std::vector<uint8_t> &b) { b.push_back('X'); },
       "inflates to 3000 bytes, not 3001"},
      {"another file's bytes of the same size", [](std::vector<uint8_t> &, std::vector<uint8_t> &b) { b[2500] ^= 1; },
       "other bytes than the file's (first at byte 2500)"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.fault);
    std::vector<uint8_t> stream = good, bytes = file;
    row.spoil(stream, bytes);
    problem.clear();
    EXPECT_FALSE(CheckEntryStream(bytes, stream, problem));
    EXPECT_NE(problem.find(row.expected), std::string::npos) << problem;
  }
}

}  // namespace
