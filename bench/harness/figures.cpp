/*
 * Reduces the figures of repeated runs to numbers and text, with NaN (kNone) marking a missing run
 * throughout. Present drops the missing figures, and the summaries work on what remains, answering
 * kNone or "-" when nothing does. Ratios keeps runs aligned by index.
 */
#include "bench/harness/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

std::vector<double> Present(const std::vector<double>& values) {
  std::vector<double> out;
  for (const double v : values) {
    if (!std::isnan(v)) out.push_back(v);
  }
  return out;
}

double MedianOf(const std::vector<double>& values) {
  const std::vector<double> present = Present(values);
  return present.empty() ? kNone : Median(present);
}

double Worst(const std::vector<double>& values) {
  const std::vector<double> present = Present(values);
  return present.empty() ? kNone : *std::max_element(present.begin(), present.end());
}

std::vector<double> Ratios(const std::vector<double>& mine, const std::vector<double>& theirs) {
  std::vector<double> out;
  // Runs are paired by index, up to the shorter list. A theirs of zero or less gives kNone instead
  // of a division: mine {2, NaN, 3} over theirs {1, 1, 0} gives {2, kNone, kNone}.
  for (std::size_t r = 0; r < mine.size() && r < theirs.size(); ++r) {
    out.push_back(!std::isnan(mine[r]) && !std::isnan(theirs[r]) && theirs[r] > 0 ? mine[r] / theirs[r] : kNone);
  }
  return out;
}

std::string Cell(double value, int decimals) { return std::isnan(value) ? "-" : Fixed(value, decimals); }

std::string RatioSummary(const std::vector<double>& ratios) {
  const std::vector<double> present = Present(ratios);
  if (present.empty()) return "-";
  const auto [low, high] = std::minmax_element(present.begin(), present.end());
  std::string text = Fixed(Median(present), 2);
  // The range is added only when there is more than one ratio: {1.1, 0.9, 1.3} gives "1.10 (0.90
  // to 1.30)".
  if (present.size() > 1) text += " (" + Fixed(*low, 2) + " to " + Fixed(*high, 2) + ")";
  return text;
}

std::string EachRun(const std::vector<double>& ratios) {
  std::string text;
  for (const double r : ratios) {
    if (!text.empty()) text += " ";
    text += Cell(r, 2);
  }
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An even count averages the middle two, so {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 2.5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace bench
