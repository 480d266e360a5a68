/*
 * Turns the text of a relay trace into a list of calls, then pulls from that list what the tests
 * compare. ParseRelayLog splits the log into lines and hands each to ParseCallLine. ParseCallLine
 * checks the hex thread id and the "dll.Function(" head, then reads each argument with ReadArg.
 * ReadArg reads the hex value and, when a blank follows, has ReadQuoted decode the text, using
 * ReadHex for its escapes. Any failure drops the whole line, so a call is kept only when every
 * argument parsed and the closing parenthesis was reached. The remaining functions filter the
 * parsed calls by function name and keep the trace's order.
 */
#include "tests/e2e/driver_relay.h"

#include <stdio.h>
#include <string.h>

// Gives 0..15 for a digit in either case and -1 for anything else, so callers use it both as a
// test and as the value.
static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at s[*pos]; false (and *pos unchanged) if they are not there.
static bool ReadHex(const std::string &s, size_t *pos, int digits, uint32_t *value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; i++) {
    // The bounds check comes first, so a line that ends inside an escape fails instead of reading
    // past the string.
    if (*pos + i >= s.size() || HexValue(s[*pos + i]) < 0) return false;
    // Callers ask for 2, 4 or at most 8 digits (ReadArg caps the run), so v never overflows 32
    // bits.
    v = v * 16 + (uint32_t)HexValue(s[*pos + i]);
  }
  *pos += digits;
  *value = v;
  return true;
}

// A quoted text as Wine's trace writes it, from its opening quote: printable
// ASCII as is; \n \r \t \" \\; other wide characters as \XXXX, other bytes as
// \xNN. A cut text is followed by "...".
static bool ReadQuoted(const std::string &s, size_t *pos, bool wide, RelayArg *arg) {
  // Works on a copy of the position and a local text, so on failure neither *pos nor arg has
  // changed.
  size_t p = *pos;
  if (p >= s.size() || s[p] != '"') return false;
  p++;
  std::wstring text;
  for (;;) {
    // Running out of input before the closing quote means the line was cut, so the text fails
    // rather than coming back partial.
    if (p >= s.size()) return false;
    char c = s[p];
    if (c == '"') { p++; break; }
    // The cast through unsigned char widens a byte such as 0xE9 to 0x00E9 rather than to a
    // negative value.
    if (c != '\\') { text += (wchar_t)(unsigned char)c; p++; continue; }
    p++;
    if (p >= s.size()) return false;
    char e = s[p];
    uint32_t code;
    if (e == 'n') { text += L'\n'; p++; }
    else if (e == 'r') { text += L'\r'; p++; }
    else if (e == 't') { text += L'\t'; p++; }
    else if (e == '"' || e == '\\') { text += (wchar_t)e; p++; }
    else if (!wide && e == 'x') {
      p++;
      if (!ReadHex(s, &p, 2, &code)) return false;
      text += (wchar_t)code;
    } else if (wide && ReadHex(s, &p, 4, &code)) {
      text += (wchar_t)code;
    } else {
      return false;
    }
  }
  // "..." right after the closing quote marks a cut text; consuming it leaves p on the ',' or ')'
  // that ReadArg's caller expects.
  arg->truncated = s.compare(p, 3, "...") == 0;
  if (arg->truncated) p += 3;
  arg->text = text;
  arg->text_kind = wide ? 2 : 1;
  *pos = p;
  return true;
}

// One argument: a hex value, optionally followed by a blank and a quoted text.
static bool ReadArg(const std::string &s, size_t *pos, RelayArg *arg) {
  size_t p = *pos;
  size_t start = p;
  while (p < s.size() && HexValue(s[p]) >= 0) p++;
  // A nine-digit run such as 123456789 exceeds 32 bits and is refused, and an empty run (",,") is
  // refused too.
  if (p == start || p - start > 8) return false;
  uint32_t value = 0;
  size_t q = start;
  if (!ReadHex(s, &q, (int)(p - start), &value)) return false;
  arg->value = value;
  // Clears the text fields so an argument without text never keeps text from an earlier use.
  arg->text_kind = 0;
  arg->text.clear();
  arg->truncated = false;
  // A blank after the value must start a quoted text, with an optional L for wide; anything else
  // after the blank fails the line.
  if (p < s.size() && s[p] == ' ') {
    size_t t = p + 1;
    bool wide = t < s.size() && s[t] == 'L';
    if (wide) t++;
    if (!ReadQuoted(s, &t, wide, arg)) return false;
    p = t;
  }
  *pos = p;
  return true;
}

static bool ParseCallLine(const std::string &line, RelayCall *call) {
  static const char Marker[] = ":Call ";
  size_t mark = line.find(Marker);
  // A mark at 0 means no thread id, and the loop below rejects any non-hex prefix such as "xx24".
  if (mark == std::string::npos || mark == 0) return false;
  for (size_t i = 0; i < mark; i++)
    if (HexValue(line[i]) < 0) return false;
  size_t name_start = mark + strlen(Marker);
  size_t open = line.find('(', name_start);
  if (open == std::string::npos) return false;
  std::string function = line.substr(name_start, open - name_start);
  // "dll.Function": loader lines such as "Call PE DLL (...)" are not calls.
  if (function.empty() || function.find('.') == std::string::npos ||
      function.find(' ') != std::string::npos)
    return false;
  call->thread = line.substr(0, mark);
  call->function = function;
  call->args.clear();
  size_t p = open + 1;
  // Empty parentheses give a call with no arguments, as for user32.GetFocus().
  if (p < line.size() && line[p] == ')') return true;
  for (;;) {
    RelayArg arg;
    if (!ReadArg(line, &p, &arg)) return false;
    call->args.push_back(arg);
    // The line ending after an argument means no closing parenthesis, so the call is dropped; text
    // after ')' such as " ret=..." is never read.
    if (p >= line.size()) return false;
    if (line[p] == ')') return true;
    if (line[p] != ',') return false;
    p++;
  }
}

std::vector<RelayCall> ParseRelayLog(const std::string &log) {
  std::vector<RelayCall> calls;
  size_t start = 0;
  // A last line without '\n' is still read, because end falls back to the log's size.
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    // Stripping '\r' lets lines of a CRLF log parse like the others.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RelayCall call;
    if (ParseCallLine(line, &call)) calls.push_back(call);
    start = end + 1;
  }
  return calls;
}

// Compares exactly, case included, unlike IsFunction.
size_t CountRelayCalls(const std::vector<RelayCall> &calls, const char *function) {
  size_t count = 0;
  for (const RelayCall &call : calls)
    if (call.function == function) count++;
  return count;
}

std::vector<RelayMessageBox> RelayMessageBoxes(const std::vector<RelayCall> &calls) {
  std::vector<RelayMessageBox> boxes;
  for (const RelayCall &call : calls) {
    bool wide = call.function == "user32.MessageBoxW";
    if (!wide && call.function != "user32.MessageBoxA") continue;
    // A message box call needs exactly owner, text, caption and style; an argument without text
    // gives an empty string.
    if (call.args.size() != 4) continue;
    RelayMessageBox box;
    box.wide = wide;
    box.owner = call.args[0].value;
    box.text = call.args[1].text;
    box.text_truncated = call.args[1].truncated;
    box.caption = call.args[2].text;
    box.caption_truncated = call.args[2].truncated;
    box.style = call.args[3].value;
    boxes.push_back(box);
  }
  return boxes;
}

std::vector<std::string> RelayDrawTextLabels(const std::vector<RelayCall> &calls) {
  std::vector<std::string> labels;
  for (const RelayCall &call : calls) {
    if (call.function != "user32.DrawTextA" || call.args.size() < 2) continue;
    std::string label;
    // Narrows each code unit back to a byte; a byte string was widened one byte at a time, so the
    // label's bytes come back unchanged.
    for (wchar_t c : call.args[1].text) label += (char)c;
    labels.push_back(label);
  }
  return labels;
}

// "KERNEL32.Name" and "kernel32.Name" are the same function.
static bool IsFunction(const RelayCall &call, const char *function) {
  size_t length = strlen(function);
  if (call.function.size() != length) return false;
  // Only the DLL part before the dot is folded to lower case, so "KERNEL32.X" matches "kernel32.X"
  // but the function's own name must match exactly.
  size_t dot = call.function.find('.');
  for (size_t i = 0; i < length; i++) {
    char a = call.function[i], b = function[i];
    if (i < dot && a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (i < dot && b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::vector<std::string> RelayProfileWrites(const std::vector<RelayCall> &calls) {
  std::vector<std::string> writes;
  for (const RelayCall &call : calls) {
    if (!IsFunction(call, "kernel32.WritePrivateProfileStringA")) continue;
    std::string text;
    for (size_t i = 0; i < call.args.size(); i++) {
      const RelayArg &arg = call.args[i];
      if (i > 0) text += ',';
      // Byte strings are quoted (an empty "" stays quoted), a value of 0 without text reads NULL,
      // and anything else, wide texts included, becomes eight hex digits such as 0040a0cc.
      if (arg.text_kind == 1) {
        text += '"';
        for (wchar_t c : arg.text) text += (char)c;
        text += '"';
      } else if (arg.value == 0) {
        text += "NULL";
      } else {
        // Twelve bytes hold the eight digits and the terminating NUL.
        char hex[12];
        snprintf(hex, sizeof hex, "%08x", (unsigned)arg.value);
        text += hex;
      }
    }
    writes.push_back(text);
  }
  return writes;
}
