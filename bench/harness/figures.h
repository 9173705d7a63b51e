#pragma once

// Clocks and the figures of several runs: medians, ratios run by run, and
// their text.

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A run's figure that is missing: the run failed or did not run.
inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// The figures that are not missing.
std::vector<double> Present(const std::vector<double>& values);
// Their median, or their largest; kNone when none is present.
double MedianOf(const std::vector<double>& values);
double Worst(const std::vector<double>& values);
// Mine over theirs, run by run (the two were measured moments apart); kNone
// where either is missing.
std::vector<double> Ratios(const std::vector<double>& mine, const std::vector<double>& theirs);
// A figure with its decimals, "-" when missing.
std::string Cell(double value, int decimals);
// "median (lowest to highest)" of the ratios present; "-" when none is.
std::string RatioSummary(const std::vector<double>& ratios);
// Every run's ratio, "-" where it is missing.
std::string EachRun(const std::vector<double>& ratios);

// Median of a non-empty list.
double Median(std::vector<double> values);

// Fixed-point text of a value.
std::string Fixed(double value, int decimals);

}  // namespace bench
