// The hot-area hit test: which area of a table contains a client point.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The four inclusive edges with which every hot-area record begins.
struct AreaEdges {
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;
};

// left <= x <= right and top <= y <= bottom, compared as mathematical values:
// a point with a negative coordinate lies in no area.
bool EdgesContain(const AreaEdges &edges, int32_t x, int32_t y);

// Scans records 1..count of a table whose records lie record_nbytes apart and
// each begin with an AreaEdges. Returns the lowest index that contains (x, y),
// or 0 when none does (record 0 is never tested).
uint32_t FindArea(const void *table, size_t record_nbytes, uint32_t count, int32_t x, int32_t y);
