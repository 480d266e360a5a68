// The payload list: the application's file names in manifest order, one a
// line. Blank lines and lines whose first non-blank is '#' are skipped, and
// blanks around a name are dropped. Read alike by the sample generator, the
// packer and the tests.
#pragma once
#include <string>
#include <vector>

struct PayloadListEntry {
  std::string name;
  int line_number;  // 1-based, for error messages
};

// False, with *error naming the problem, when the list cannot be read.
bool ReadPayloadList(const std::string &path, std::vector<PayloadListEntry> &entries, std::string *error);
