// Sizes, durations and rates as odbc-storage-tool prints them. Pure functions.

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace OdbcStorageTool
{
  typedef std::chrono::duration<double> Seconds;

  // "1 file", "2 files"
  std::string FormatFileCount(uint64_t count);

  // "512 B", "4.0 KiB", "1.5 MiB", "2.3 GiB"
  std::string FormatBytes(uint64_t bytes);

  // "0.04 ms", "4.2 ms", "12 ms", "3.2 s", "1 min 05 s", "2 h 07 min"
  std::string FormatDuration(Seconds duration);

  // "2026-12-21 04:05:06", local time
  std::string FormatTimeStamp(std::chrono::system_clock::time_point time);

  // "12.3 MiB/s"; "-" when no time has passed
  std::string FormatRate(uint64_t bytes, Seconds duration);
}
