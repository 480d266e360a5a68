#include "kit/hit_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// A record laid out like the kit's hot area: edges first, then pointers.
struct Record {
  uint32_t left, top, right, bottom;
  void *cursor;
  void (*on_click)(void);
  void (*on_hover)(void);
};

struct PointCase {
  int32_t x, y;
  bool inside;
};

TEST(HitTest, EdgesAreInclusive) {
  const AreaEdges edges = {40, 50, 139, 80};
  const PointCase cases[] = {
      {40, 50, true},    // top-left corner
      {139, 80, true},   // bottom-right corner
      {139, 50, true},
      {40, 80, true},
      {90, 65, true},
      {39, 65, false},   // one left of the left edge
      {140, 65, false},  // one right of the right edge
      {90, 49, false},
      {90, 81, false},
  };
  for (const PointCase &c : cases) {
    EXPECT_EQ(c.inside, EdgesContain(edges, c.x, c.y)) << c.x << "," << c.y;
  }
}

TEST(HitTest, NegativeCoordinatesLieInNoArea) {
  const AreaEdges at_origin = {0, 0, 10, 10};
  const AreaEdges everything = {0, 0, UINT32_MAX, UINT32_MAX};
  const PointCase cases[] = {
      {-1, 5, false},
      {5, -1, false},
      {-19, -19, false},        // over the caption
      {INT32_MIN, 0, false},    // would be inside if compared as unsigned
      {0, 0, true},
      {10, 10, true},
  };
  for (const PointCase &c : cases) {
    EXPECT_EQ(c.inside, EdgesContain(at_origin, c.x, c.y)) << c.x << "," << c.y;
    EXPECT_EQ(c.inside || (c.x >= 0 && c.y >= 0), EdgesContain(everything, c.x, c.y)) << c.x << "," << c.y;
  }
  EXPECT_TRUE(EdgesContain(everything, INT32_MAX, INT32_MAX));
  // An edge above INT32_MAX: no signed point reaches it.
  const AreaEdges high = {0x80000000u, 0, UINT32_MAX, 10};
  EXPECT_FALSE(EdgesContain(high, INT32_MAX, 5));
  EXPECT_FALSE(EdgesContain(high, INT32_MIN, 5));
}

TEST(HitTest, InvertedAreaContainsNothing) {
  const AreaEdges inverted = {100, 100, 50, 50};
  EXPECT_FALSE(EdgesContain(inverted, 75, 75));
  EXPECT_FALSE(EdgesContain(inverted, 100, 100));
}

std::vector<Record> MakeTable() {
  std::vector<Record> table(41, Record{});
  return table;
}

uint32_t Find(const std::vector<Record> &table, uint32_t count, int32_t x, int32_t y) {
  return FindArea(table.data(), sizeof(Record), count, x, y);
}

TEST(HitTest, LowestIndexWinsWhereAreasOverlap) {
  std::vector<Record> table = MakeTable();
  table[1] = {10, 10, 50, 50, nullptr, nullptr, nullptr};
  table[2] = {30, 30, 80, 80, nullptr, nullptr, nullptr};
  table[3] = {0, 0, 100, 100, nullptr, nullptr, nullptr};
  EXPECT_EQ(1u, Find(table, 3, 40, 40));   // in all three
  EXPECT_EQ(2u, Find(table, 3, 60, 60));   // in 2 and 3
  EXPECT_EQ(3u, Find(table, 3, 90, 5));    // only in 3
  EXPECT_EQ(0u, Find(table, 3, 101, 5));   // in none
  EXPECT_EQ(0u, Find(table, 3, -1, 40));
}

TEST(HitTest, OnlyRecordsOneToCountAreTested) {
  std::vector<Record> table = MakeTable();
  table[0] = {0, 0, 1000, 1000, nullptr, nullptr, nullptr};  // record 0 is no area
  table[2] = {0, 0, 10, 10, nullptr, nullptr, nullptr};
  EXPECT_EQ(0u, Find(table, 0, 5, 5));  // count 0: nothing is ever hit
  EXPECT_EQ(0u, Find(table, 1, 5, 5));  // record 2 lies above count
  EXPECT_EQ(2u, Find(table, 2, 5, 5));
  // A zeroed record is the single point (0, 0).
  EXPECT_EQ(1u, Find(table, 2, 0, 0));
}

TEST(HitTest, CountFortyReachesTheLastRecord) {
  std::vector<Record> table = MakeTable();
  for (uint32_t i = 1; i <= 40; i++) {
    table[i] = {i * 10, 1, i * 10 + 9, 9, nullptr, nullptr, nullptr};
  }
  for (uint32_t i = 1; i <= 40; i++) {
    EXPECT_EQ(i, Find(table, 40, (int32_t)(i * 10 + 5), 5)) << i;
  }
  EXPECT_EQ(40u, Find(table, 40, 409, 9));
  EXPECT_EQ(0u, Find(table, 39, 405, 5));
}

}  // namespace
