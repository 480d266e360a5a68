// Figures of benchmarks that run the compared programs round by round, one
// after the other: on a shared machine the load changes from minute to
// minute, so only values taken in the same round are compared, and a figure
// is the median of the per-round values with its spread.
#pragma once
#include <stdio.h>

#include <algorithm>
#include <vector>

// Below this many rounds the quartiles say little.
enum { FewestRounds = 15 };

// The q-quantile (0..1) of the values, interpolated between neighbours; 0 when empty.
inline double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  double at = q * (double)(values.size() - 1);
  size_t below = (size_t)at;
  if (below + 1 >= values.size()) return values.back();
  return values[below] + (at - (double)below) * (values[below + 1] - values[below]);
}

inline double Median(const std::vector<double> &values) { return Quantile(values, 0.5); }

// Per-round numerator / denominator, for the rounds where both were measured
// (a failed measurement is negative).
inline std::vector<double> RoundRatios(const std::vector<double> &numerator,
                                       const std::vector<double> &denominator) {
  std::vector<double> ratios;
  for (size_t i = 0; i < numerator.size() && i < denominator.size(); i++)
    if (numerator[i] >= 0 && denominator[i] > 0) ratios.push_back(numerator[i] / denominator[i]);
  return ratios;
}

inline std::vector<double> Measured(const std::vector<double> &values) {
  std::vector<double> kept;
  for (double value : values)
    if (value >= 0) kept.push_back(value);
  return kept;
}

// One line: label, median, quartiles, range, and how many rounds gave a value.
//   "  label    41.2 ms  (quartiles 38.0-45.1, range 35.2-60.3; 15 of 15 rounds)"
inline void PrintFigure(const char *label, const std::vector<double> &values, size_t rounds,
                        bool milliseconds) {
  std::vector<double> kept = Measured(values);
  printf("  %-60s", label);
  if (kept.empty()) {
    printf("   none  (0 of %zu rounds)\n", rounds);
    return;
  }
  int digits = milliseconds ? 1 : 2;
  printf("%7.*f%s (quartiles %.*f-%.*f, range %.*f-%.*f; %zu of %zu rounds)\n", digits, Median(kept),
         milliseconds ? " ms " : "    ", digits, Quantile(kept, 0.25), digits, Quantile(kept, 0.75),
         digits, *std::min_element(kept.begin(), kept.end()), digits,
         *std::max_element(kept.begin(), kept.end()), kept.size(), rounds);
}
