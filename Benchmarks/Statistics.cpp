/*
 * Times an interval on the monotonic clock and picks a nearest-rank percentile by sorting the
 * samples.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  Stopwatch::Stopwatch() :
    start_(std::chrono::steady_clock::now())
  {
  }


  double Stopwatch::Seconds() const
  {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }


  // Takes the values by copy, so sorting leaves the caller's order alone.
  double Percentile(std::vector<double> values, double fraction)
  {
    if (values.empty())
    {
      throw std::logic_error("No measurement to take a percentile of");
    }
    std::sort(values.begin(), values.end());
    // With 5 values and fraction 0.5, ceil(2.5) gives rank 3, so index 2, the middle one. The
    // clamp below turns the rank 0 of fraction 0 into 1, which would otherwise underflow the
    // index.
    const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
  }
} // namespace TolvaneBenchmarks
