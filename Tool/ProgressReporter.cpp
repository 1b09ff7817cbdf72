/*
 * Counts finished files and bytes and turns them into a progress line with rate and time left.
 * Advance() updates the counters and decides whether a line is due, and Draw() has FormatLine()
 * build it for the console. The message methods pass straight through to the same console and
 * leave the counters alone.
 */
#include "ProgressReporter.h"

#include "Glossary.h"

#include <algorithm>

namespace OdbcStorageTool
{
  namespace
  {
    // A terminal is redrawn often enough to look live, whatever the interval
    const Seconds TERMINAL_INTERVAL(0.1);
  }


  // On a terminal an interval of 10 s becomes 0.1 s, while a shorter one stays. lastDrawn_ copies
  // start_, so start_ must stay declared before it; the first line is due one interval after the
  // start.
  ProgressReporter::ProgressReporter(Console& console, uint64_t totalFiles, uint64_t totalBytes, Seconds interval) :
    console_(console),
    totalFiles_(totalFiles),
    totalBytes_(totalBytes),
    interval_(console.IsTerminal() ? std::min(interval, TERMINAL_INTERVAL) : interval),
    start_(Clock::now()),
    lastDrawn_(start_),
    doneFiles_(0),
    doneBytes_(0)
  {
  }


  void ProgressReporter::Note(const std::string& line)
  {
    console_.Note(line);
  }


  void ProgressReporter::Detail(const std::string& line)
  {
    console_.Detail(line);
  }


  void ProgressReporter::Warn(const std::string& line)
  {
    console_.Error(line);
  }


  void ProgressReporter::Failure(const std::string& line)
  {
    Warn(std::string(FAILED) + "  " + line);
  }


  void ProgressReporter::Advance(uint64_t bytes)
  {
    doneFiles_++;
    doneBytes_ += bytes;

    const Clock::time_point now = Clock::now();
    // The last file draws whatever the interval, so the final counts are shown.
    if (now - lastDrawn_ >= interval_ || doneFiles_ == totalFiles_)
    {
      lastDrawn_ = now;
      Draw();
    }
  }


  void ProgressReporter::Finish()
  {
    console_.KeepStatus();
  }


  Seconds ProgressReporter::GetElapsed() const
  {
    return Clock::now() - start_;
  }


  std::string ProgressReporter::FormatLine() const
  {
    const Seconds elapsed = GetElapsed();
    std::string line = std::to_string(doneFiles_) + "/" + std::to_string(totalFiles_) + " files, " +
                       FormatBytes(doneBytes_) + (totalBytes_ > 0 ? " of " + FormatBytes(totalBytes_) : "") + ", " +
                       FormatRate(doneBytes_, elapsed);

    // The part done so far, by bytes when they are known, tells how long the rest takes
    const double done =
        (totalBytes_ > 0 ? static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_) :
                           static_cast<double>(doneFiles_) / static_cast<double>(std::max<uint64_t>(totalFiles_, 1)));
    // With known bytes, done stays 0 while only empty files have passed, and the division below
    // needs it above 0.
    if (done > 0 && doneFiles_ < totalFiles_)
    {
      // With a quarter done after 30 s, this gives 30 * (0.75 / 0.25) = 90 s left.
      line += ", " + FormatDuration(elapsed * ((1 - done) / done)) + " left";
    }

    return line;
  }


  void ProgressReporter::Draw()
  {
    if (console_.IsTerminal())
    {
      console_.Status(FormatLine());
    }
    else
    {
      // A log file read later needs the time of each line
      console_.Note(FormatTimeStamp(std::chrono::system_clock::now()) + "  " + FormatLine());
    }
  }
}
