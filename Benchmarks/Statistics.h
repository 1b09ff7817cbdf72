// Timing and the percentiles of the big writer's latencies; every other
// summary of the samples is the report script's. Value types.

#pragma once

#include <chrono>
#include <vector>

namespace TolvaneBenchmarks
{
  // Wall-clock time since construction, on the monotonic clock
  class Stopwatch
  {
  public:
    Stopwatch();

    double Seconds() const;

  private:
    std::chrono::steady_clock::time_point start_;
  };

  // The value below which this fraction of the values lies (nearest rank); throws when there is none
  double Percentile(std::vector<double> values, double fraction);
} // namespace TolvaneBenchmarks
