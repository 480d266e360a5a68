// The desktop shortcut's link path, free of the platform: joined in UTF-16 so
// that a desktop folder outside the ANSI code page keeps its name.
#pragma once
#include <stddef.h>

// Joins desktop, "\", link_name and ".lnk" into out, which holds out_units
// UTF-16 units including the NUL. A path that does not fit is refused, never
// cut, since a cut path names another file: the result is then false and out
// holds the empty text (when out_units is at least 1). desktop and link_name
// are NUL-terminated; neither may be NULL.
inline bool JoinLinkPath(char16_t *out, size_t out_units, const char16_t *desktop,
                         const char16_t *link_name) {
  const char16_t *parts[] = {desktop, u"\\", link_name, u".lnk"};
  size_t units = 0;
  for (const char16_t *part : parts)
    for (const char16_t *unit = part; *unit != 0; unit++) units++;
  if (units >= out_units) {
    if (out_units > 0) out[0] = 0;
    return false;
  }
  size_t at = 0;
  for (const char16_t *part : parts)
    for (const char16_t *unit = part; *unit != 0; unit++) out[at++] = *unit;
  out[at] = 0;
  return true;
}
