/*
 * Finds which numbered record of an area table contains a point, comparing in 64 bits so that
 * signed and unsigned values never mix.
 */
#include "kit/hit_test.h"

#include <string.h>

bool EdgesContain(const AreaEdges &edges, int32_t x, int32_t y) {
  int64_t px = x;
  int64_t py = y;
  return (int64_t)edges.left <= px && px <= (int64_t)edges.right &&
         (int64_t)edges.top <= py && py <= (int64_t)edges.bottom;
}

uint32_t FindArea(const void *table, size_t record_nbytes, uint32_t count, int32_t x, int32_t y) {
  const unsigned char *bytes = (const unsigned char *)table;
  // Stops when i wraps to 0, so a count of UINT32_MAX cannot loop forever.
  for (uint32_t i = 1; i != 0 && i <= count; i++) {
    AreaEdges edges;
    memcpy(&edges, bytes + (size_t)i * record_nbytes, sizeof edges);
    if (EdgesContain(edges, x, y)) return i;
  }
  return 0;
}
