/*
 * Appends each non-blank, non-comment line of the list to entries as a trimmed name with its
 * 1-based line number; only an open or read failure returns false.
 */
#include "buildtools/payload_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>

bool ReadPayloadList(const std::string &path, std::vector<PayloadListEntry> &entries, std::string *error) {
  std::ifstream list(path, std::ios::binary);
  if (!list) {
    *error = std::string("cannot read the list: ") + strerror(errno);
    return false;
  }
  std::string line;
  int line_number = 0;
  while (std::getline(list, line)) {
    line_number++;
    // Trimming the carriage return as well lets lists with CRLF line endings give the same names.
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    size_t last = line.find_last_not_of(" \t\r");
    entries.push_back({line.substr(first, last - first + 1), line_number});
  }
  if (list.bad()) {
    *error = "cannot read the list";
    return false;
  }
  return true;
}
