// What the install tests compare with, shared by the action tests that run
// the install in their own process and the scenarios that work Installer.exe
// from outside: the texts of its boxes in the form the box shows them, and
// the check that no temporary file was left in the program folder.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "installer/build_config.h"
#include "installer/messages.h"
#include "installer/payload.h"
#include "kit/text.h"

// One of the installer's UTF-16 texts as the box's window text reads it.
inline std::wstring Wide(const char16_t *text) { return reinterpret_cast<const wchar_t *>(text); }

// A byte string of the installer (a path, an ANSI box text) widened byte by byte.
inline std::wstring Widen(const std::string &text) {
  std::wstring wide;
  for (char c : text) wide += (wchar_t)(unsigned char)c;
  return wide;
}

// The summary of a run in which every file and the shortcut were made, with
// the passwords this build was configured with.
inline std::wstring CompleteSummary() {
  char16_t text[TextBytes + 1];
  FormatInstalledSummary(text, TextBytes + 1, DIZU_SUPERVISOR_PASSWORD_W, DIZU_CASHIER_PASSWORD_W);
  return Wide(text);
}

// The installer's temporary file (UnpackTemporaryName) is absent from
// `folder`; the failure names the file and its size.
inline ::testing::AssertionResult NoTemporaryLeft(const std::string &folder) {
  std::string path = folder + "\\" + UnpackTemporaryName;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the temporary file " << path << " was left behind ("
                                       << data.nFileSizeLow << " bytes)";
}
