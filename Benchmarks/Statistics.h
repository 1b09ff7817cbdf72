// Timing and the statistics of repeated measurements: one module for every
// scenario, so that all figures are taken and summarised the same way.

#pragma once

#include <chrono>
#include <vector>

namespace TolvaneBenchmarks
{
  // Wall-clock time since construction, on the monotonic clock.
  class Stopwatch
  {
  public:
    Stopwatch();

    double Seconds() const;

  private:
    std::chrono::steady_clock::time_point start_;
  };

  struct Summary
  {
    double  median = 0;
    double  minimum = 0;
    double  maximum = 0;

    // Half the range, relative to the median: how far the repetitions spread.
    double RelativeSpread() const;
  };

  // Throws when there is no value.
  Summary Summarize(std::vector<double> values);

  // The value below which this fraction of the values lies (nearest rank); throws when there is none.
  double Percentile(std::vector<double> values, double fraction);
}
