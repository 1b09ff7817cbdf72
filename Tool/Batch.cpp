/*
 * Runs a command over many files, one at a time, and turns the outcome into a summary and an exit
 * code. RunBatch calls the handler with the index of the next file; the step it returns is
 * counted, ends the run, or reports a database as unavailable. In that last case WaitForDatabase
 * probes until a connection succeeds and the same index is handled again. The tally is shared with
 * the text that an interruption may print from another thread, so that text must be withdrawn
 * before the tally goes.
 */
#include "Batch.h"

#include "StoredFiles.h"
#include "ToolError.h"

#include <Host/ErrorCodes.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace OdbcStorageTool
{
  namespace
  {
    const Seconds MAX_PROBE_INTERVAL(10);

    // Atomic: a second interruption prints it from the watcher's thread
    struct Tally
    {
      std::atomic<uint64_t> done{ 0 };
      std::atomic<uint64_t> doneBytes{ 0 };
      std::atomic<uint64_t> skipped{ 0 };
      std::atomic<uint64_t> conflicts{ 0 };
      std::atomic<uint64_t> failed{ 0 };
      std::atomic<size_t> processed{ 0 };

      void Count(const FileStep& step)
      {
        done += (step.fate == Fate::Done ? 1 : 0);
        doneBytes += (step.fate == Fate::Done ? step.bytes : 0);
        skipped += (step.fate == Fate::Skipped ? 1 : 0);
        conflicts += (step.fate == Fate::Conflict ? 1 : 0);
        failed += (step.fate == Fate::Failed ? 1 : 0);
        // Counts files of every fate. It is also the index of the next file, so a step that is not
        // counted leaves the run at the same file.
        processed++;
      }
    };


    std::string FormatSummary(const BatchSettings& settings, const Tally& tally, Seconds elapsed)
    {
      return std::string(settings.verb) + " " + FormatFileCount(tally.done) + " (" + FormatBytes(tally.doneBytes) +
             "), skipped " + std::to_string(tally.skipped) +
             (tally.conflicts > 0 ? ", conflicts " + std::to_string(tally.conflicts) : "") + ", failed " +
             std::to_string(tally.failed) + ", in " + FormatDuration(elapsed) +
             (settings.leftOut.empty() ? "" :
                                         "; left out " + std::to_string(settings.leftOut.size()) +
                                             (settings.leftOut.size() == 1 ? " entry" : " entries")) +
             (settings.dryRun ? "; nothing was written (--dry-run)" : "");
    }


    std::string FormatFilesLeft(const BatchSettings& settings, const Tally& tally)
    {
      // Cannot go below zero, because the loop in RunBatch stops once processed reaches count.
      return std::to_string(settings.count - tally.processed) + " of " + std::to_string(settings.count) + " files left";
    }


    // The summary even when a second signal ends the program at once
    class LastWords
    {
    public:
      LastWords(const InterruptWatcher& interrupts, std::function<std::string()> words) :
        interrupts_(interrupts)
      {
        interrupts_.SetLastWords(std::move(words));
      }

      LastWords(const LastWords&) = delete;
      LastWords& operator=(const LastWords&) = delete;

      ~LastWords()
      {
        // The words refer to local variables of RunBatch, so the watcher must not keep them after
        // it returns.
        interrupts_.SetLastWords(nullptr);
      }

    private:
      const InterruptWatcher& interrupts_;
    };


    // Sleeps in short steps, so that an interruption is seen at once; false when one came
    bool Sleep(Seconds duration, const InterruptWatcher& interrupts)
    {
      const auto end = std::chrono::steady_clock::now() + duration;
      while (!interrupts.IsInterrupted() && std::chrono::steady_clock::now() < end)
      {
        // An interruption is noticed within about 100 ms, even in a wait of 10 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return !interrupts.IsInterrupted();
    }


    // One connection attempt now and then, on the tool's own connection: the
    // plug-in would spend a whole cycle of attempts on every file. The bound
    // runs from start, when the file first found the database unavailable: a
    // database that takes connections while the file's operation keeps
    // failing (a lock held elsewhere, cancelled at OperationTimeout) is as unavailable
    bool WaitForDatabase(ProgressReporter& progress,
                         const ConfigurationFile& database,
                         const BatchSettings& settings,
                         std::chrono::steady_clock::time_point start,
                         const InterruptWatcher& interrupts)
    {
      // At least 1 s, or a RetryInterval of 0 would probe without a pause.
      const Seconds retryInterval(std::max(1u, database.GetRetryInterval()));
      // A RetryInterval of 30 is cut to 10 s, one of 1 stays 1 s.
      const Seconds probeInterval = std::min(MAX_PROBE_INTERVAL, retryInterval);
      progress.Warn("The database of " + database.GetPath() + " is unavailable: waiting up to " +
                    FormatDuration(settings.waitBound) + " for it (--wait-for-database), trying every " +
                    FormatDuration(probeInterval));

      // The bound is checked before each sleep, so the last attempt may come up to one interval
      // after it. If start is already older than the bound, no attempt is made.
      while (std::chrono::steady_clock::now() - start < settings.waitBound && Sleep(probeInterval, interrupts))
      {
        if (CanConnect(database))
        {
          progress.Note("The database answers again after " + FormatDuration(std::chrono::steady_clock::now() - start) +
                        ": carrying on");
          return true;
        }
      }
      // Either the bound has passed or an interruption came; the caller tells them apart.
      return false;
    }
  }


  Seconds GetProgressInterval(const Arguments& arguments)
  {
    return Seconds(GetSeconds(arguments, PROGRESS_INTERVAL_OPTION.name, 10));
  }


  FileStep Unavailable(const ConfigurationFile& database)
  {
    // Only the address is kept, so the configuration must outlive the step.
    return { Fate::Unavailable, 0, &database };
  }


  FileStep StopsTheRun(const std::string& why)
  {
    return { Fate::Stopped, 0, nullptr, why };
  }


  BatchSettings MakeBatchSettings(
      const Arguments& arguments, const char* verb, const char* dryRunVerb, size_t count, uint64_t totalBytes)
  {
    const bool dryRun = arguments.HasFlag(DRY_RUN_OPTION.name);
    // The values are matched to the fields of BatchSettings by position, so a change of their
    // order there must be repeated here.
    return {
      dryRun ? dryRunVerb : verb,
      count,
      totalBytes,
      GetProgressInterval(arguments),
      Seconds(GetSeconds(arguments, WAIT_OPTION.name, 600)),
      {},
      0,
      dryRun,
    };
  }


  int RunBatch(Console& console,
               const InterruptWatcher& interrupts,
               const BatchSettings& settings,
               const std::function<FileStep(size_t index, ProgressReporter& progress)>& handle)
  {
    ProgressReporter progress(console, settings.count, settings.totalBytes, settings.interval);
    Tally tally;
    // Failures from before the run show in the summary and the exit code, but not in processed, so
    // they do not shift the index.
    tally.failed = settings.failedBefore;
    bool databaseGone = false;
    bool inOutage = false; // the file in progress found a database unavailable, since:
    std::chrono::steady_clock::time_point unavailableSince;

    // Declared after tally and progress, which the words read, and so destroyed before them.
    const LastWords lastWords(interrupts,
                              [&]
                              {
                                return FormatSummary(settings, tally, progress.GetElapsed()) +
                                       "\nStopped at once with " + FormatFilesLeft(settings, tally) +
                                       ": the file in progress was rolled back; the same command continues\n";
                              });

    std::string stopped; // why, once a file stopped the run
    while (tally.processed < settings.count && !interrupts.IsInterrupted() && !databaseGone && stopped.empty())
    {
      const FileStep step = handle(tally.processed, progress);
      if (step.fate == Fate::Stopped)
      {
        stopped = step.why;
        continue;
      }
      else if (step.fate == Fate::Unavailable)
      {
        // Keeps the first time while the same file goes on failing: if it fails at 0 s, a probe
        // connects at 10 s and the file fails again at 40 s, the bound still runs from 0 s.
        unavailableSince = inOutage ? unavailableSince : std::chrono::steady_clock::now();
        inOutage = true;
        // A wait cut short by an interruption is not reported as a database that stayed away.
        databaseGone = !WaitForDatabase(progress, *step.gone, settings, unavailableSince, interrupts) &&
                       !interrupts.IsInterrupted();
        continue;
      }

      // A file that got through ends the outage, so a later one has the full bound again.
      inOutage = false;
      tally.Count(step);
      progress.Advance(step.bytes);
    }
    progress.Finish();
    console.Line(FormatSummary(settings, tally, progress.GetElapsed()));
    for (const std::string& entry : settings.leftOut)
    {
      console.Note("Left out " + entry);
    }

    const std::string left =
        FormatFilesLeft(settings, tally) + ": each file was handled whole or not at all; the same command continues";
    // Comes first, so an interruption decides the exit code even if it arrived during the last
    // file.
    if (interrupts.IsInterrupted())
    {
      console.Line(std::string("Interrupted by ") + interrupts.GetSignalName() + " with " + left);
      return EXIT_INTERRUPTED;
    }
    else if (!stopped.empty())
    {
      console.Line("Stopped: " + stopped + ", with " + left);
      return EXIT_FAILED;
    }
    else if (databaseGone)
    {
      console.Line("Stopped: the database stayed unavailable for " + FormatDuration(settings.waitBound) + ", with " +
                   left);
      return TolvaneHost::ERROR_CODE_DATABASE_UNAVAILABLE;
    }

    // Skipped files do not make the run a failure; conflicts do.
    return tally.failed == 0 && tally.conflicts == 0 ? 0 : EXIT_FAILED;
  }
}
