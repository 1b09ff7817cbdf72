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

  constexpr OptionSpec DRY_RUN_OPTION = { "--dry-run", "-n", nullptr,
                                          "say what would be done, skipped or a conflict, and write nothing" };

  Seconds GetProgressInterval(const Arguments& arguments);

  enum class Fate
  {
    Done,
    Skipped,
    Conflict, // something else is stored under its uuid, left as it is
    Failed,
    Unavailable, // the database is: the file is tried again once it answers
    Stopped      // nor could any file after it be handled: the run stops, the file left to the next run
  };

  struct FileStep
  {
    Fate fate;
    uint64_t bytes;                          // of the file, as far as it was handled
    const ConfigurationFile* gone = nullptr; // with Fate::Unavailable: of the database to wait for
    std::string why = "";                    // with Fate::Stopped: "no space is left in DIR"
  };

  // A file that found this database unavailable, to be tried again once it answers.
  FileStep Unavailable(const ConfigurationFile& database);

  // A file that no other could follow, for this reason.
  FileStep StopsTheRun(const std::string& why);

  struct BatchSettings
  {
    const char* verb; // of the summary: "Stored", "Wrote", "Copied", or with --dry-run "Would store"...
    size_t count;
    uint64_t totalBytes;              // 0 when unknown
    Seconds interval;                 // between two progress lines off a terminal
    Seconds waitBound;                // for the database once an operation found it unavailable
    std::vector<std::string> leftOut; // "PATH: why" of each entry not even tried, listed after the summary
    size_t failedBefore;              // failures found before the run, as unreadable folders
    bool dryRun;                      // the summary says that nothing was written
  };

  // With the options of --progress-interval, --wait-for-database and --dry-run,
  // and the verb of --dry-run when given; nothing left out.
  BatchSettings MakeBatchSettings(
      const Arguments& arguments, const char* verb, const char* dryRunVerb, size_t count, uint64_t totalBytes);

  // Calls handle for the indices 0 to count - 1 in turn, with the reporter for
  // its notes. After a file found a database unavailable, waits for it up
  // to the bound, trying to connect now and then, and tries the file again
  // when it answers. Returns 0, EXIT_FAILED when a file failed or conflicted
  // or stopped the run, 36 when the database stayed unavailable, or EXIT_INTERRUPTED.
  int RunBatch(Console& console,
               const InterruptWatcher& interrupts,
               const BatchSettings& settings,
               const std::function<FileStep(size_t index, ProgressReporter& progress)>& handle);
}
