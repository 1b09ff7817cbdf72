/*
 * Passes files one by one to a caller's handler, tallies the fate and bytes it returns for each,
 * and turns the tallies into a summary line and an exit code.
 */
#include "Batch.h"

#include "ToolError.h"

namespace OdbcStorageTool
{
  Seconds GetProgressInterval(const Arguments& arguments)
  {
    return Seconds(GetSeconds(arguments, PROGRESS_INTERVAL_OPTION.name, 10));
  }


  int RunBatch(Console& console,
               const InterruptWatcher& interrupts,
               const BatchSettings& settings,
               const std::function<FileStep(size_t index, ProgressReporter& progress)>& handle)
  {
    ProgressReporter progress(console, settings.count, settings.totalBytes, settings.interval);
    // Failures from before the loop open the tally, so they appear in the summary and fail the
    // exit code even if every file here succeeds.
    uint64_t done = 0, skipped = 0, conflicts = 0, failed = settings.failedBefore, doneBytes = 0;

    size_t processed = 0;
    // Checked between files, so a started file is finished: interrupted during the fourth of 10,
    // processed ends at 4 and 6 are left.
    for (; processed < settings.count && !interrupts.IsInterrupted(); processed++)
    {
      const FileStep step = handle(processed, progress);
      done += (step.fate == Fate::Done ? 1 : 0);
      doneBytes += (step.fate == Fate::Done ? step.bytes : 0);
      skipped += (step.fate == Fate::Skipped ? 1 : 0);
      conflicts += (step.fate == Fate::Conflict ? 1 : 0);
      failed += (step.fate == Fate::Failed ? 1 : 0);
      // Advances by the bytes of any fate, whereas doneBytes takes those of done files.
      progress.Advance(step.bytes);
    }
    progress.Finish();

    console.Line(std::string(settings.verb) + " " + std::to_string(done) + " files (" + FormatBytes(doneBytes) +
                 "), skipped " + std::to_string(skipped) + (conflicts > 0 ? ", conflicts " + std::to_string(conflicts) : "") +
                 ", failed " + std::to_string(failed) + ", in " + FormatDuration(progress.GetElapsed()) +
                 (settings.leftOut.empty() ? "" : "; left out " + settings.leftOut));

    // Outranks failures and conflicts, and holds even when the signal came during the last file,
    // with 0 left.
    if (interrupts.IsInterrupted())
    {
      console.Line(std::string("Interrupted by ") + interrupts.GetSignalName() + " with " +
                   std::to_string(settings.count - processed) + " of " + std::to_string(settings.count) +
                   " files left: each file was handled whole or not at all; the same command continues");
      return EXIT_INTERRUPTED;
    }

    return failed == 0 && conflicts == 0 ? 0 : EXIT_FAILED;
  }
}
