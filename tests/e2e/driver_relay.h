// Reading Wine's relay trace (the rig's DIZU_RELAY_LOG). The rig limits the
// trace to a few functions (RELAY "user32.MessageBoxW;user32.DrawTextA"); each
// call then shows up as one line such as
//
//   0024:Call user32.MessageBoxW(00000000,00404052 L"\0646\0635 ...",00404044 L" Error",00040030) ret=004015ee
//   0024:Call user32.DrawTextA(07010042,00404086 "Reinstall",ffffffff,0061fe60,00000005) ret=00401671
//
// which tells what a program passed, including what the platform drops (Wine
// does not give a box the top-most style its caller asked for). Platform-free.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct RelayArg {
  uint32_t value;     // the argument as the trace prints it (a pointer for strings)
  int text_kind;      // 0 no text, 1 byte string ("..."), 2 wide string (L"...")
  std::wstring text;  // the decoded text; a byte string's bytes widened one by one
  bool truncated;     // Wine cut the text short (it then prints "..." after it)
};

struct RelayCall {
  std::string thread;    // Wine's thread id, "0024"
  std::string function;  // "user32.MessageBoxW"
  std::vector<RelayArg> args;
};

// Every "Call" line of the trace, in order. Other lines (returns, Wine's own
// messages, the program's output) are skipped, as are lines that do not parse.
std::vector<RelayCall> ParseRelayLog(const std::string &log);

// How many calls of `function` ("gdi32.StretchDIBits") the list holds.
size_t CountRelayCalls(const std::vector<RelayCall> &calls, const char *function);

struct RelayMessageBox {
  bool wide;              // MessageBoxW rather than MessageBoxA
  uint32_t owner;         // the owner window handle, 0 for none
  std::wstring text, caption;
  bool text_truncated, caption_truncated;
  uint32_t style;         // MB_* flags exactly as passed
};
// The MessageBoxA and MessageBoxW calls, in order.
std::vector<RelayMessageBox> RelayMessageBoxes(const std::vector<RelayCall> &calls);

// The texts passed to DrawTextA, in order (button labels, the title...).
std::vector<std::string> RelayDrawTextLabels(const std::vector<RelayCall> &calls);

// The arguments of the WritePrivateProfileStringA calls, in order, one text
// per call: a string argument quoted, a NULL pointer (which the trace prints
// as 00000000 with no text) as NULL. The flush of an INI file thus reads
// NULL,NULL,NULL,"system.ini". Wine names the DLL "KERNEL32" or "kernel32";
// either is taken.
std::vector<std::string> RelayProfileWrites(const std::vector<RelayCall> &calls);
