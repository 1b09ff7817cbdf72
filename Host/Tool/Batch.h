// The loop that import, export and copy share: one file after the other until
// all are done or an interruption comes, with the progress, a tally, the
// closing summary and the exit status.

#pragma once

#include "CommandLine.h"
#include "ConfigurationFile.h"
#include "Console.h"
#include "InterruptWatcher.h"
#include "ProgressReporter.h"

#include <functional>
#include <string>
#include <vector>

namespace OdbcStorageTool
{
  constexpr OptionSpec PROGRESS_INTERVAL_OPTION = { "--progress-interval", nullptr, "S",
                                                    "seconds between two progress lines off a terminal (default 10)" };

  constexpr OptionSpec WAIT_OPTION = { "--wait-for-database", nullptr, "S",
                                       "seconds to wait for a database gone away before stopping (default 600)" };

  Seconds GetProgressInterval(const Arguments& arguments);

  enum class Fate
  {
    Done,
    Skipped,
    Conflict, // something else is stored under its uuid, left as it is
    Failed,
    Unavailable // the database is: the file is tried again once it answers
  };

  struct FileStep
  {
    Fate fate;
    uint64_t bytes;                          // of the file, as far as it was handled
    const ConfigurationFile* gone = nullptr; // with Fate::Unavailable: of the database to wait for
  };

  // A file that found this database unavailable, to be tried again once it answers.
  FileStep Unavailable(const ConfigurationFile& database);

  struct BatchSettings
  {
    const char* verb; // of the summary: "Stored", "Wrote", "Copied"
    size_t count;
    uint64_t totalBytes;              // 0 when unknown
    Seconds interval;                 // between two progress lines off a terminal
    Seconds waitBound;                // for the database once an operation found it unavailable
    std::vector<std::string> leftOut; // "PATH: why" of each entry not even tried, listed after the summary
    size_t failedBefore;              // failures found before the run, as unreadable folders
  };

  // With the options of --progress-interval and --wait-for-database; nothing left out.
  BatchSettings MakeBatchSettings(const Arguments& arguments, const char* verb, size_t count, uint64_t totalBytes);

  // Calls handle for the indices 0 to count - 1 in turn, with the reporter for
  // its notes. After a file found a database unavailable, waits for it up
  // to the bound, trying to connect now and then, and tries the file again
  // when it answers. Returns 0, EXIT_FAILED when a file failed or conflicted,
  // 36 when the database stayed unavailable, or EXIT_INTERRUPTED.
  int RunBatch(Console& console,
               const InterruptWatcher& interrupts,
               const BatchSettings& settings,
               const std::function<FileStep(size_t index, ProgressReporter& progress)>& handle);
}
