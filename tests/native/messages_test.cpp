// The action's message texts, byte for byte, and the screen-saver rule.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "installer/messages.h"

namespace {

// Expected Persian texts are spelled as code points so that look-alike
// letters (U+064A and U+06CC, both drawn as YEH) and double blanks show.
const char16_t ExpectedSummary[] = u" .\u0646\u0631\u0645\u0627\u0641\u0632\u0627\u0631 \u0628\u0627 \u0645\u0648\u0641\u0642\u06CC\u062A \u0646\u0635\u0628 \u0634\u062F. \u0648 \u0645\u06CC\u0627\u0646\u0628\u0631 \u0646\u0631\u0645\u0627\u0641\u0632\u0627\u0631 \u0631\u0648\u06CC \u062F\u0633\u06A9\u062A\u0627\u067E \u0648\u064A\u0646\u062F\u0648\u0632 \u0642\u0631\u0627\u0631 \u06AF\u0631\u0641\u062A . \u0631\u0645\u0632 \u067E\u06CC\u0634\u0641\u0631\u0636 \"\u0633\u0631\u067E\u0631\u0633\u062A\" \u0639\u062F\u062F 8067  \u0648 \"\u0635\u0646\u062F\u0648\u0642\u062F\u0627\u0631\" 7150 \u0645\u06CC\u0628\u0627\u0634\u062F";

// Copies a NUL-terminated UTF-16 text into a std::u16string, so that EXPECT_EQ compares the two
// texts unit by unit and not as two pointers.
std::u16string Units(const char16_t *text) { return std::u16string(text); }

// One row of the eight-bit table holds a label for the failure trace, a function that builds the
// text through the formatter under test, and the exact text expected.
struct EightBitCase {
  const char *label;
  std::string (*build)();
  std::string expected;
};

// Runs a formatter that takes a path into a 255-byte buffer and checks its return value on the
// way: the length it reports must equal strlen of what it wrote, so the count leaves out the
// terminating NUL. The text is returned by copy, so the stack buffer can go.
std::string Build(size_t (*format)(char *, size_t, const char *), const char *path) {
  char out[255];
  size_t length = format(out, sizeof out, path);
  EXPECT_EQ(length, strlen(out));
  return out;
}

// Build only fits formatters with a single path argument, so the rows that take a number call
// their formatter inline with a 255-byte buffer of their own. The expected texts keep their
// leading blanks, the " :" and the carriage return before the path, so any change of spacing
// fails. The row with 4294967295, the largest 32-bit value, shows that the error number is printed
// unsigned. The inflate rows pass -3 and -5 and expect them printed with their sign.
TEST(ActionMessages, EightBitTextsAreExact) {
  const EightBitCase cases[] = {
      {"folder, access denied", [] { char o[255]; FormatFolderFailure(o, sizeof o, 5); return std::string(o); },
       "Failed to create the program folder (5)"},
      {"folder, largest error number", [] { char o[255]; FormatFolderFailure(o, sizeof o, 4294967295u); return std::string(o); },
       "Failed to create the program folder (4294967295)"},
      {"create", [] { return Build(FormatCreateFailure, "D:\\Dizu\\Dizu.EXE"); },
       " Failed to create the file :\rD:\\Dizu\\Dizu.EXE"},
      {"inflate, corrupt stream", [] { char o[255]; FormatInflateFailure(o, sizeof o, "C:\\Dizu\\A.cdb", -3); return std::string(o); },
       " Failed to decompress the file :\rC:\\Dizu\\A.cdb (-3)"},
      {"inflate, buffer too small", [] { char o[255]; FormatInflateFailure(o, sizeof o, "C:\\Dizu\\A.cdb", -5); return std::string(o); },
       " Failed to decompress the file :\rC:\\Dizu\\A.cdb (-5)"},
      {"size", [] { return Build(FormatSizeFailure, "D:\\Dizu\\RiDir.dll"); },
       "D:\\Dizu\\RiDir.dll has wrong size .\r"},
      {"write, disk full", [] { char o[255]; FormatWriteFailure(o, sizeof o, "D:\\Dizu\\Dizu.EXE", 112); return std::string(o); },
       " Failed to write the file :\rD:\\Dizu\\Dizu.EXE (112)"},
  };
  // Each row's build function runs fresh here, so no row sees another row's buffer.
  for (const EightBitCase &c : cases) EXPECT_EQ(c.build(), c.expected) << c.label;
}

// The full text for 4294967295 is 48 characters: "Failed to create the program folder (" is 37 and
// the number with ")" adds 11. A 42-byte buffer keeps 41 characters and the NUL.
TEST(ActionMessages, LongTextsAreCutToTheBuffer) {
  // The number goes last and is the part that is cut.
  char small[42];
  // The return value is the length actually written, 41, and not the 48 that the whole text would
  // need.
  EXPECT_EQ(FormatFolderFailure(small, sizeof small, 4294967295u), 41u);
  EXPECT_EQ(std::string(small), "Failed to create the program folder (4294");

  // A one-byte buffer has room only for the terminator, so the 'x' must be overwritten with NUL
  // and the reported length must be 0.
  char one[1] = {'x'};
  EXPECT_EQ(FormatCreateFailure(one, sizeof one, "D:\\Dizu\\A.FNT"), 0u);
  EXPECT_EQ(one[0], 0);
}

// Pairs each exported constant with its exact expected code units. Leading and trailing blanks are
// part of the texts and are checked as well.
TEST(ActionMessages, WideTextsAreExact) {
  const struct {
    const char16_t *text;
    const char16_t *expected;
  } cases[] = {
      {ErrorCaption, u" Error"},
      {ShortcutFailureText, u"\u0645\u0634\u06A9\u0644 \u062F\u0631 \u0642\u0631\u0627\u0631 \u062F\u0627\u062F\u0646 \u0645\u06CC\u0627\u0646\u0628\u0631 \u0646\u0631\u0645\u0627\u0641\u0632\u0627\u0631 \u0631\u0648\u06CC \u062F\u0633\u06A9\u062A\u0627\u067E \u0648\u064A\u0646\u062F\u0648\u0632 "},
      {InstalledCaption, u" Installation completed"},
      {InstalledPlainText, u"\u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0628\u0627 \u0645\u0648\u0641\u0642\u06CC\u062A \u0646\u0635\u0628 \u0634\u062F"},
      {InstallFailedCaption, u"Instalation Failed"},
      {InstallFailedText, u"\u062E\u0637\u0627 \u062F\u0631 \u0646\u0635\u0628 \u0646\u0631\u0645\u0627\u0641\u0632\u0627\u0631 "},
      {NotInstalledCaption, u" Applicatin not found"},
      {NotInstalledText, u"\u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0628\u0631 \u0631\u0648\u06CC \u0633\u064A\u0633\u062A\u0645 \u0646\u0635\u0628 \u0646\u0634\u062F\u0647 \u0648 \u06CC\u0627 \u067E\u06CC\u062F\u0627 \u0646\u0634\u062F"},
      {UninstallCaption, u" Uninstallation"},
      {UninstallQuestionText, u"\u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0628\u0647 \u0637\u0648\u0631 \u06A9\u0627\u0645\u0644 \u062D\u0630\u0641 \u062E\u0648\u0627\u0647\u062F \u0634\u062F! ... \u0622\u06CC\u0627  \u0645\u0637\u0645\u0626\u0646 \u0647\u0633\u062A\u064A\u062F \u061F"},
      {UninstalledCaption, u" Completed"},
      {UninstalledText, u" \u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0627\u0632 \u0633\u06CC\u0633\u062A\u0645 \u062D\u0630\u0641 \u0634\u062F."},
      {FolderKeptCaption, u" Failed to remove the folder"},
      {FolderKeptText, u" \u067E\u0631\u0648\u0646\u062F\u0647 \u0647\u0627\u06CC \u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0627\u0632 \u0633\u064A\u0633\u062A\u0645 \u062D\u0630\u0641 \u0634\u062F\u0646\u062F. \u0627\u0645\u0627 \u062D\u0630\u0641 \u067E\u0648\u0634\u0647 \u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0645\u0645\u06A9\u0646 \u0646\u0634\u062F !"},
      {FilesKeptCaption, u" Aplication not found"},
      {FilesKeptText, u"\u067E\u0631\u0648\u0646\u062F\u0647 \u0647\u0627\u06CC \u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0627\u0632 \u0633\u064A\u0633\u062A\u0645 \u062D\u0630\u0641 \u0634\u062F\u0646\u062F. \u0627\u0645\u0627 \u062D\u0630\u0641 \u0634\u0645\u0627\u0631\u06CC \u0627\u0632 \u067E\u0631\u0648\u0646\u062F\u0647 \u0647\u0627\u06CC  \u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u0645\u0645\u06A9\u0646 \u0646\u0634\u062F !.. \u0627\u0634\u0627\u064A\u062F  \u0646\u0631\u0645 \u0627\u0641\u0632\u0627\u0631 \u062F\u06CC\u06AF\u0631\u06CC \u062F\u0631 \u062D\u0627\u0644 \u0627\u0633\u062A\u0641\u0627\u062F\u0647 \u0627\u0632 \u0622\u0646\u0647\u0627 \u0627\u0633\u062A!"},
  };
  // Both sides become u16strings, so one YEH form swapped for the other, or a double blank made
  // single, fails the test.
  for (const auto &c : cases) EXPECT_EQ(Units(c.text), Units(c.expected));
}

// The formatter takes wide inputs and writes char16_t output. With the two default values it must
// give back ExpectedSummary exactly, and return its length in code units without the terminator.
TEST(ActionMessages, SummaryWithTheDefaultPasswordsIsTheFixedText) {
  char16_t out[256];
  size_t length = FormatInstalledSummary(out, 256, L"8067", L"7150");
  EXPECT_EQ(Units(out), Units(ExpectedSummary));
  EXPECT_EQ(length, Units(ExpectedSummary).size());
}

// The expected text is ExpectedSummary with each default value replaced in place. Inputs of 2 and
// 16 units, shorter and longer than the 4 they replace, must leave the text around them unchanged.
TEST(ActionMessages, SummarySplicesOtherPasswords) {
  char16_t out[256];
  FormatInstalledSummary(out, 256, L"A1", L"ZZZZZZZZZZZZZZZZ");
  std::u16string expected = Units(ExpectedSummary);
  expected.replace(expected.find(u"8067"), 4, u"A1");
  expected.replace(expected.find(u"7150"), 4, u"ZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(Units(out), expected);

  // An 11-unit buffer holds 10 units and the terminator. The output is cut to the first 10 units
  // of the full summary, and the return value is 10, the count written.
  char16_t small[11];
  EXPECT_EQ(FormatInstalledSummary(small, 11, L"8067", L"7150"), 10u);
  EXPECT_EQ(Units(small), Units(ExpectedSummary).substr(0, 10));
}

// Only the last four characters decide the match. A trailing blank, a fifth letter after "SCR", a
// missing letter or an underscore in place of the point each make it fail. Letter case is ignored
// only for plain ASCII letters.
TEST(ScreenSaverRule, MatchesOnlyAPointAndScrInAnyCase) {
  const struct {
    const char *name;
    bool matches;
  } cases[] = {
      {"SAVER.SCR", true},
      {"saver.scr", true},
      {"Saver.sCr", true},
      {".scr", true},       // exactly four characters
      {"SCR", false},       // padded to " SCR"
      {"", false},
      {"DIZU.FNT", false},
      {"DIZU.fnt", false},
      {"SAVER.SCRX", false},
      {"SAVER_SCR", false},
      {"SAVER.SC", false},
      {"SAVER.SCR ", false},
      {"SAVER.\xd3" "CR", false},  // only a to z change case
  };
  // The name is printed between quotes, so a failing row with the empty name or a trailing blank
  // can be seen.
  for (const auto &c : cases) EXPECT_EQ(IsScreenSaverName(c.name), c.matches) << '"' << c.name << '"';
}

}  // namespace
