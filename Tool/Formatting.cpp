/*
 * Turns counts, sizes, durations, rates and times into short text for people, choosing the unit
 * and the number of decimals by the size of the value.
 */
#include "Formatting.h"

#include <cstdio>
#include <ctime>

namespace OdbcStorageTool
{
  namespace
  {
    std::string Format(const char* format, double value)
    {
      char text[32];
      snprintf(text, sizeof(text), format, value);
      return text;
    }


    // Pads minutes and seconds behind a larger unit; expects a value that is not negative.
    std::string TwoDigits(long long value)
    {
      return (value < 10 ? "0" : "") + std::to_string(value);
    }
  }


  std::string FormatFileCount(uint64_t count)
  {
    return std::to_string(count) + (count == 1 ? " file" : " files");
  }


  std::string FormatBytes(uint64_t bytes)
  {
    const char* const units[] = { "KiB", "MiB", "GiB", "TiB" };
    if (bytes < 1024)
    {
      return std::to_string(bytes) + " B";
    }

    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so 5000 TiB stays "5000.0 TiB". 1536 bytes need no round and give
    // "1.5 KiB".
    while (value >= 1024 && unit + 1 < sizeof(units) / sizeof(units[0]))
    {
      value /= 1024;
      unit++;
    }

    return Format("%.1f ", value) + units[unit];
  }


  std::string FormatDuration(Seconds duration)
  {
    const double seconds = duration.count();
    // Fewer decimals as the value grows: 0.0005 s gives "0.50 ms", 0.005 s "5.0 ms", 0.25 s "250
    // ms".
    if (seconds < 0.001)
    {
      return Format("%.2f ms", seconds * 1000);
    }
    else if (seconds < 0.01)
    {
      return Format("%.1f ms", seconds * 1000);
    }
    else if (seconds < 1)
    {
      return Format("%.0f ms", seconds * 1000);
    }
    else if (seconds < 60)
    {
      return Format("%.1f s", seconds);
    }

    // The fraction is cut, not rounded: 125.9 s gives "2 min 05 s".
    const long long whole = static_cast<long long>(seconds);
    if (whole < 3600)
    {
      return std::to_string(whole / 60) + " min " + TwoDigits(whole % 60) + " s";
    }

    // Seconds are dropped from an hour on: 3725 s leaves 125 s after the hour, so "1 h 02 min".
    return std::to_string(whole / 3600) + " h " + TwoDigits(whole % 3600 / 60) + " min";
  }


  std::string FormatRate(uint64_t bytes, Seconds duration)
  {
    // Avoids a division by zero when nothing measurable passed. Otherwise 3072 bytes in 2 s give
    // "1.5 KiB/s".
    if (duration.count() <= 0)
    {
      return "-";
    }

    return FormatBytes(static_cast<uint64_t>(static_cast<double>(bytes) / duration.count())) + "/s";
  }


  std::string FormatTimeStamp(std::chrono::system_clock::time_point time)
  {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local;
    // Fills the caller's own struct, unlike localtime with its shared buffer; the result is in the
    // local time zone.
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
  }
}
