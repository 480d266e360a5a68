// The shortcut's link path in UTF-16, checked without the platform. Each case
// writes into a heap buffer of exactly the size it names, so a unit written
// past it is caught by AddressSanitizer.
#include <gtest/gtest.h>
#include <ctype.h>
#include <string>
#include <vector>
#include "installer/link_path.h"

namespace {

// The desktop of the Windows user مهدی: its last letter, U+06CC, is in no
// ANSI code page that also holds the other three.
const char16_t PersianDesktop[] = u"C:\\users\\\u0645\u0647\u062F\u06CC\\Desktop";
const std::u16string PersianLink = u"C:\\users\\\u0645\u0647\u062F\u06CC\\Desktop\\Dizu.lnk";
const std::u16string LongName(600, u'a');

struct LinkPathCase {
  const char *what;
  const char16_t *desktop;
  const char16_t *link_name;
  size_t out_units;
  bool fits;
  std::u16string path;   // what out holds afterwards
};

const LinkPathCase Cases[] = {
    {"Persian desktop, units to spare", PersianDesktop, u"Dizu", 300, true, PersianLink},
    {"exactly the path and its NUL", PersianDesktop, u"Dizu", PersianLink.size() + 1, true, PersianLink},
    {"one unit short: refused, not cut", PersianDesktop, u"Dizu", PersianLink.size(), false, u""},
    {"room for the NUL only", PersianDesktop, u"Dizu", 1, false, u""},
    {"a name that alone overflows", u"C:", LongName.c_str(), 520, false, u""},
};

void PrintTo(const LinkPathCase &row, std::ostream *os) { *os << row.what; }

class LinkPath : public ::testing::TestWithParam<LinkPathCase> {};

TEST_P(LinkPath, JoinsOrRefusesWhole) {
  const LinkPathCase &row = GetParam();
  std::vector<char16_t> out(row.out_units, u'x');
  EXPECT_EQ(JoinLinkPath(out.data(), out.size(), row.desktop, row.link_name), row.fits);
  EXPECT_EQ(std::u16string(out.data()), row.path);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkPath, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<LinkPathCase> &info) {
                           std::string name;
                           for (const char *c = info.param.what; *c; c++)
                             name += isalnum((unsigned char)*c) ? *c : '_';
                           return name;
                         });

TEST(LinkPath, NoBufferIsRefusedWithoutWriting) {
  EXPECT_FALSE(JoinLinkPath(nullptr, 0, PersianDesktop, u"Dizu"));
}

}  // namespace
