// The relay-log reader against lines as Wine 8 writes them.
#include "tests/e2e/driver_relay.h"

#include <gtest/gtest.h>

namespace {

// Twelve lines, six of them calls. The rest must be skipped: a relay setting line, a loader line
// whose name "PE DLL " holds blanks and no dot, an error line, a Ret line and program output. The
// MessageBoxA line ends in CRLF.
const char SampleLog[] =
    "002c:trace:relay:load_list L\"RelayInclude\" = L\"user32.MessageBoxW;user32.DrawTextA\"\n"
    "002c:Call PE DLL (proc=7BC69420,module=7BC00000 L\"ntdll.dll\",reason=PROCESS_ATTACH,res=0066FD24)\n"
    "002c:err:wineboot:process_run_key Error running cmd L\"C:\\\\windows\\\\x.exe\" (126).\n"
    "0024:Call user32.MessageBoxW(00001234,00404052 L\"\\0646\\0635\\0628 \\\"q\\\" \\\\ a\\r\\nb\","
    "00404044 L\" Error\",00040030) ret=004015ee\n"
    "0024:Ret  user32.MessageBoxW() retval=ffffffff ret=004015ee\n"
    "0024:Call user32.MessageBoxA(00000000,00404077 \"Can not get DC\",00404070 \"Error \",00000000) "
    "ret=00401616\r\n"
    "0024:Call user32.DrawTextA(07010042,00404086 \"Reinstall\",ffffffff,0061fe60,00000005) ret=00401671\n"
    "some output of the program\n"
    "0030:Call gdi32.StretchDIBits(07010042,00000000,00000000,0000020c,000001fa,00000000,00000000,"
    "0000020c,000001fa,00a30020,0061fd10,00000000,00cc0020) ret=00401700\n"
    "0024:Call user32.DrawTextA(07010042,00404090 \"Dizu 2.98.4 installation setup\",ffffffff,0061fe60,"
    "00000015) ret=00401695\n"
    "0024:Call user32.GetFocus() ret=00401010\n";

// The six calls, in order, are MessageBoxW, MessageBoxA, DrawTextA, StretchDIBits, DrawTextA and
// GetFocus, so index 3 is the one on thread 0030.
TEST(RelayLog, ReadsCallLinesAndSkipsTheRest) {
  std::vector<RelayCall> calls = ParseRelayLog(SampleLog);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].thread, "0024");
  EXPECT_EQ(calls[0].function, "user32.MessageBoxW");
  EXPECT_EQ(calls[3].thread, "0030");
  EXPECT_EQ(calls[3].function, "gdi32.StretchDIBits");
  ASSERT_EQ(calls[3].args.size(), 13u);
  // 0000020c is read as 0x20c, with leading zeros allowed within the eight-digit limit.
  EXPECT_EQ(calls[3].args[3].value, 0x20cu);
  EXPECT_EQ(calls[3].args[12].value, 0xcc0020u);
  EXPECT_EQ(calls[3].args[12].text_kind, 0);
  // Empty parentheses still make a call, with no arguments.
  EXPECT_EQ(calls[5].function, "user32.GetFocus");
  EXPECT_TRUE(calls[5].args.empty());
  EXPECT_EQ(CountRelayCalls(calls, "user32.DrawTextA"), 2u);
  EXPECT_EQ(CountRelayCalls(calls, "gdi32.StretchDIBits"), 1u);
  // A name that never occurs counts zero.
  EXPECT_EQ(CountRelayCalls(calls, "gdi32.RoundRect"), 0u);
}

TEST(RelayLog, MessageBoxesKeepOwnerTextCaptionAndStyle) {
  std::vector<RelayMessageBox> boxes = RelayMessageBoxes(ParseRelayLog(SampleLog));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].wide);
  EXPECT_EQ(boxes[0].owner, 0x1234u);
  // The wide text's escapes for the quote, the backslash, CR and LF are decoded, and the caption
  // keeps its leading blank.
  EXPECT_EQ(boxes[0].text, std::wstring(L"\x0646\x0635\x0628 \"q\" \\ a\r\nb"));
  EXPECT_EQ(boxes[0].caption, L" Error");
  EXPECT_EQ(boxes[0].style, 0x40030u);
  EXPECT_FALSE(boxes[0].text_truncated);
  // The second box comes from the CRLF line, so it is read only because the '\r' is stripped.
  EXPECT_FALSE(boxes[1].wide);
  EXPECT_EQ(boxes[1].owner, 0u);
  EXPECT_EQ(boxes[1].text, L"Can not get DC");
  EXPECT_EQ(boxes[1].caption, L"Error ");
  EXPECT_EQ(boxes[1].style, 0u);
}

// Only DrawTextA calls count, in trace order; StretchDIBits on the same window does not.
TEST(RelayLog, DrawTextLabelsInOrder) {
  std::vector<std::string> labels = RelayDrawTextLabels(ParseRelayLog(SampleLog));
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], "Reinstall");
  EXPECT_EQ(labels[1], "Dizu 2.98.4 installation setup");
}

// Wine cuts long texts (about 58 Persian characters) and writes "..." after the quote.
TEST(RelayLog, CutTextsAreMarked) {
  // Both texts are followed by "..." after their closing quote; the byte string also holds a \xe9
  // escape.
  std::vector<RelayMessageBox> boxes = RelayMessageBoxes(ParseRelayLog(
      "0024:Call user32.MessageBoxW(00001234,0061fcf0 L\"\\0600\\060a\"...,00404044 L\" Error\",00040030) "
      "ret=00401630\n"
      "0024:Call user32.MessageBoxA(00001234,0061fb60 \"abcde\\xe9gh\"...,00404052 \"Error \",00000000) "
      "ret=0040169c\n"));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, std::wstring(L"\x0600\x060a"));
  EXPECT_TRUE(boxes[0].text_truncated);
  // The caption on the same line has no "...", so only the text is marked.
  EXPECT_FALSE(boxes[0].caption_truncated);
  // The \xe9 byte escape decodes to the single code unit 0xE9.
  EXPECT_EQ(boxes[1].text, std::wstring(L"abcde\xe9gh"));
  EXPECT_TRUE(boxes[1].text_truncated);
  EXPECT_EQ(boxes[1].caption, L"Error ");
}

// The screen saver rule's two profile writes as Wine traces them: NULL
// pointers carry no text, and the DLL's name may come in capitals.
TEST(RelayLog, ProfileWritesShowNullArguments) {
  // Of five calls, only the three WritePrivateProfileStringA ones count, whatever the DLL's case;
  // the W variant and GetPrivateProfileStringA differ in the function's own name, and the Ret line
  // is not a call.
  std::vector<std::string> writes = RelayProfileWrites(ParseRelayLog(
      "0024:Call KERNEL32.WritePrivateProfileStringA(0040a0e4 \"boot\",0040a0d7 \"SCRNSAVE.EXE\","
      "0061fe20 \"Saver.sCr\",0040a0cc \"system.ini\") ret=00401734\n"
      "0024:Ret  KERNEL32.WritePrivateProfileStringA() retval=00000001 ret=00401734\n"
      "0024:Call KERNEL32.WritePrivateProfileStringA(00000000,00000000,00000000,0040a0cc \"system.ini\") "
      "ret=0040174f\n"
      "0024:Call kernel32.WritePrivateProfileStringA(0040a0e4 \"boot\",0040a0d7 \"SCRNSAVE.EXE\",0061fe20 \"\","
      "00000000) ret=00401760\n"
      "0024:Call KERNEL32.WritePrivateProfileStringW(00000000,00000000,00000000,0040a0cc L\"system.ini\") "
      "ret=00401770\n"
      "0024:Call KERNEL32.GetPrivateProfileStringA(0040a0e4 \"boot\",0040a0d7 \"SCRNSAVE.EXE\",0040a000 \"\","
      "0061fe00,00000040,0040a0cc \"system.ini\") ret=00401780\n"));
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "\"boot\",\"SCRNSAVE.EXE\",\"Saver.sCr\",\"system.ini\"");
  EXPECT_EQ(writes[1], "NULL,NULL,NULL,\"system.ini\"");
  // An empty string argument stays quoted, while 00000000 without text becomes NULL.
  EXPECT_EQ(writes[2], "\"boot\",\"SCRNSAVE.EXE\",\"\",NULL");
}

// Damaged lines (a trace cut by the end of the process, interleaved output) are
// skipped whole rather than read as a call with wrong arguments.
TEST(RelayLog, DamagedLinesAreSkipped) {
  // Each line fails one check in ParseCallLine, ReadArg or ReadQuoted, so none gives a call; the
  // empty string yields no line at all.
  const char *const Damaged[] = {
      "0024:Call user32.MessageBoxW(00001234,0061fcf0 L\"\\0600",    // cut inside a text
      "0024:Call user32.MessageBoxW(00001234,0061fcf0 L\"\\06\",0,0,0)",  // short escape
      "0024:Call user32.DrawTextA(07010042,00404086 \"Rein",          // cut inside a text
      "0024:Call user32.DrawTextA(07010042,zz,ffffffff)",              // not hex
      "0024:Call user32.DrawTextA(123456789,0,0,0,5)",                 // over 32 bits
      "xx24:Call user32.DrawTextA(07010042,0,0,0,5)",                  // not a thread id
      ":Call user32.DrawTextA(07010042,0,0,0,5)",                      // no thread id
      "0024:Call user32.DrawTextA(07010042,0,0,0,5",                   // no closing parenthesis
      "0024:Call user32.DrawTextA(07010042,0,,0,5)",                   // empty argument
      "",
  };
  for (const char *line : Damaged) {
    EXPECT_TRUE(ParseRelayLog(line).empty()) << line;
  }
  // ...and the good line after a damaged one is still read.
  std::vector<RelayCall> calls =
      ParseRelayLog("0024:Call user32.DrawTextA(07010042,00404086 \"Rein\n"
                    "0024:Call user32.DrawTextA(07010042,00404086 \"Exit\",ffffffff,0061fe60,00000005)\n");
  // The log is split into lines before parsing, so the quote left open on the first line cannot
  // take in the second.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(RelayDrawTextLabels(calls)[0], "Exit");
}

}  // namespace
