/*
 * Unit tests for the bounded text helpers: right-aligned cutting and padding with RightStr,
 * copying, appending and joining with CopyText, AppendText and JoinText, decimal and hex number
 * appends, and ASCII upper-casing. Each test fills or guards bytes around the output to show that
 * every helper stops at its buffer size, keeps the result NUL-terminated and returns the length
 * left in the buffer.
 */
#include "kit/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// One table row: RightStr's input text, the count of characters asked for, and the exact string it
// must produce.
struct RightStrCase {
  const char *text;
  uint32_t count;
  const char *expected;
};

TEST(RightStr, LastCharactersOrLeftPadded) {
  const RightStrCase cases[] = {
      {"FONT1.TTF", 4, ".TTF"},        // longer text: its last characters
      {"SAVER.scr", 4, ".scr"},
      {"ABCD", 4, "ABCD"},             // exactly count characters
      {"AB", 4, "  AB"},               // shorter: blanks in front
      {"", 3, "   "},                  // empty text: only blanks
      {"anything", 0, ""},             // count 0: empty text
      {"", 0, ""},
      {nullptr, 2, "  "},              // null text counts as empty
  };
  for (const RightStrCase &c : cases) {
    char out[TextBytes + 1];
    // Filling with 'x' first makes a missing terminator show up as a string mismatch instead of
    // passing by chance.
    memset(out, 'x', sizeof out);
    size_t length = RightStr(out, sizeof out, c.text, c.count);
    EXPECT_STREQ(c.expected, out) << "text " << (c.text ? c.text : "(null)") << " count " << c.count;
    EXPECT_EQ(strlen(c.expected), length);
  }
}

TEST(RightStr, LargestCountAndAboveIt) {
  std::string text(300, 'a');
  text += "END";
  char out[300];
  // The text is 303 characters long, so a count of 255 keeps only its last 255, ending in "END".
  EXPECT_EQ(255u, RightStr(out, sizeof out, text.c_str(), 255));
  EXPECT_EQ(text.substr(text.size() - 255), out);
  // Above the largest count the result stays at 255 characters.
  EXPECT_EQ(255u, RightStr(out, sizeof out, text.c_str(), 1000));
  EXPECT_EQ(text.substr(text.size() - 255), out);
  // 255 with a short text: 251 blanks and the text.
  EXPECT_EQ(255u, RightStr(out, sizeof out, "ABCD", 255));
  // 255 - 4 = 251 leading blanks fill the count.
  EXPECT_EQ(std::string(251, ' ') + "ABCD", out);
}

TEST(RightStr, NeverWritesPastTheBuffer) {
  char guard[8];
  memset(guard, '#', sizeof guard);
  // A count that does not fit: the last out_nbytes - 1 characters.
  EXPECT_EQ(3u, RightStr(guard, 4, "ABCDEFG", 6));
  EXPECT_STREQ("EFG", guard);
  EXPECT_EQ('#', guard[4]);
  char one = 'x';
  // A 1-byte buffer can take only the terminator, so the length is 0.
  EXPECT_EQ(0u, RightStr(&one, 1, "ABC", 2));
  EXPECT_EQ(0, one);
  EXPECT_EQ(0u, RightStr(nullptr, 0, "ABC", 2));
}

TEST(TextJoin, CopyAppendAndJoinCutAtTheBuffer) {
  char out[TextBytes];
  EXPECT_EQ(4u, CopyText(out, sizeof out, "C:\\D"));
  EXPECT_EQ(13u, AppendText(out, sizeof out, "izu\\A.EXE"));
  EXPECT_STREQ("C:\\Dizu\\A.EXE", out);
  EXPECT_EQ(13u, AppendText(out, sizeof out, nullptr));
  EXPECT_EQ(0u, CopyText(out, sizeof out, nullptr));
  EXPECT_STREQ("", out);

  // A result longer than the buffer is cut after TextBytes - 1 bytes.
  std::string long_path(200, 'p');
  std::string long_name(100, 'n');
  const char *parts[] = {" Failed :\r", long_path.c_str(), nullptr, long_name.c_str()};
  char cut[TextBytes + 8];
  memset(cut, '#', sizeof cut);
  // Only TextBytes bytes are passed although cut is 8 bytes larger; 10 + 200 + 100 = 310 bytes are
  // cut to 254, and the null part is skipped.
  EXPECT_EQ(254u, JoinText(cut, TextBytes, parts, 4));
  EXPECT_EQ((std::string(" Failed :\r") + long_path + long_name).substr(0, 254), cut);
  EXPECT_EQ('#', cut[TextBytes]);  // not one byte further
  EXPECT_EQ(254u, AppendText(cut, TextBytes, "more"));

  // With no NUL inside the buffer, the append writes only a terminator into the last byte, giving
  // "ab".
  char tiny[3] = {'a', 'b', 'c'};  // no NUL inside: treated as full
  EXPECT_EQ(2u, AppendText(tiny, sizeof tiny, "zz"));
  EXPECT_STREQ("ab", tiny);
  EXPECT_EQ(0u, JoinText(nullptr, 0, parts, 4));
  EXPECT_EQ(0u, JoinText(out, sizeof out, parts, 0));
  EXPECT_STREQ("", out);
}

struct SignedCase {
  int64_t value;
  const char *expected;
};

// INT64_MIN is the one value whose negation does not fit in int64_t, so that row checks the sign
// and every digit come out regardless.
TEST(TextNumbers, SignedDecimal) {
  const SignedCase cases[] = {
      {0, "0"},
      {-2, "-2"},              // zlib's Z_DATA_ERROR with its sign
      {-5, "-5"},
      {183, "183"},
      {INT32_MIN, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const SignedCase &c : cases) {
    char out[32] = "";
    EXPECT_EQ(strlen(c.expected), AppendSigned(out, sizeof out, c.value));
    EXPECT_STREQ(c.expected, out);
  }
}

struct UnsignedCase {
  uint64_t value;
  const char *expected;
};

TEST(TextNumbers, UnsignedDecimal) {
  const UnsignedCase cases[] = {
      {0, "0"},
      {5, "5"},
      {10, "10"},
      {4294967295u, "4294967295"},  // a last-error value is unsigned
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const UnsignedCase &c : cases) {
    char out[32] = "";
    EXPECT_EQ(strlen(c.expected), AppendUnsigned(out, sizeof out, c.value));
    EXPECT_STREQ(c.expected, out);
  }
}

TEST(TextNumbers, AppendedAndCut) {
  char out[TextBytes];
  CopyText(out, sizeof out, "Failed (");
  AppendUnsigned(out, sizeof out, 5);
  AppendText(out, sizeof out, ") (");
  AppendSigned(out, sizeof out, -3);
  AppendText(out, sizeof out, ") ");
  AppendHex32(out, sizeof out, 0x80040154u);
  EXPECT_STREQ("Failed (5) (-3) 0x80040154", out);

  char small[4] = "";
  // A 4-byte buffer cuts "-12345" to its first 3 characters, keeping the sign.
  EXPECT_EQ(3u, AppendSigned(small, sizeof small, -12345));
  EXPECT_STREQ("-12", small);
  small[0] = 0;
  EXPECT_EQ(3u, AppendUnsigned(small, sizeof small, 98765));
  EXPECT_STREQ("987", small);
  EXPECT_EQ(0u, AppendUnsigned(small, 0, 1));
  EXPECT_STREQ("987", small);  // out_nbytes 0 touches nothing

  // AppendHex32 always writes "0x" followed by eight upper-case hex digits, with leading zeros
  // kept.
  char hex[16] = "";
  AppendHex32(hex, sizeof hex, 0);
  EXPECT_STREQ("0x00000000", hex);
  hex[0] = 0;
  AppendHex32(hex, sizeof hex, 0x8007000Eu);
  EXPECT_STREQ("0x8007000E", hex);
}

TEST(TextCase, UpperAsciiChangesOnlyLetters) {
  const struct {
    const char *text;
    const char *expected;
  } cases[] = {
      {".scr", ".SCR"},
      {"a-z_0{`}", "A-Z_0{`}"},  // the bytes around the letters stay
      {"\xe1\xb0", "\xe1\xb0"},  // high bytes stay
      {"", ""},
  };
  for (const auto &c : cases) {
    char out[16];
    CopyText(out, sizeof out, c.text);
    UpperAscii(out);
    EXPECT_STREQ(c.expected, out);
  }
}

}  // namespace
