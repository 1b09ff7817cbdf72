// The loop that import and export share: one file after the other until all
// are done or an interruption comes, with the progress, a tally, the closing
// summary and the exit status.

#pragma once

#include "CommandLine.h"
#include "Console.h"
#include "InterruptWatcher.h"
#include "ProgressReporter.h"

#include <functional>

namespace OdbcStorageTool
{
  constexpr OptionSpec PROGRESS_INTERVAL_OPTION = {
    "--progress-interval", nullptr, "S", "seconds between two progress lines off a terminal (default 10)"
  };

  Seconds GetProgressInterval(const Arguments& arguments);

  enum class Fate
  {
    Done,
    Skipped,
    Conflict,   // something else is stored under its uuid, left as it is
    Failed
  };

  struct FileStep
  {
    Fate      fate;
    uint64_t  bytes;   // of the file, as far as it was handled
  };

  struct BatchSettings
  {
    const char*  verb;         // of the summary: "Stored", "Wrote"
    size_t       count;
    uint64_t     totalBytes;   // 0 when unknown
    Seconds      interval;     // between two progress lines off a terminal
    std::string  leftOut;      // of the summary: what was not even tried, "" for nothing
    size_t       failedBefore; // failures found before the run, as unreadable folders
  };

  // Calls handle for the indices 0 to count - 1 in turn, with the reporter for
  // its notes; returns 0, EXIT_FAILED when a file failed or conflicted, or EXIT_INTERRUPTED.
  int RunBatch(Console& console,
               const InterruptWatcher& interrupts,
               const BatchSettings& settings,
               const std::function<FileStep(size_t index, ProgressReporter& progress)>& handle);
}
