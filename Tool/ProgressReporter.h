// How far a run over many files has got: the console's status line on a
// terminal, redrawn often, or a time-stamped line every interval otherwise,
// with the notes about single files printed above it. Not thread-safe.

#pragma once

#include "Console.h"
#include "Formatting.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace OdbcStorageTool
{
  class ProgressReporter
  {
  public:
    // A total of 0 bytes means unknown: the time left is then estimated from the files.
    ProgressReporter(Console& console, uint64_t totalFiles, uint64_t totalBytes, Seconds interval);

    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // A line of its own, never drawn over; not when quiet.
    void Note(const std::string& line);

    // The same, only when verbose: what a run over many files need not list.
    void Detail(const std::string& line);

    // The same on standard error.
    void Warn(const std::string& line);

    // "FAILED  " and the line, on standard error.
    void Failure(const std::string& line);

    // One more file done, of that many bytes.
    void Advance(uint64_t bytes);

    // Leaves the last progress on the terminal as a line of its own.
    void Finish();

    Seconds GetElapsed() const;

  private:
    std::string FormatLine() const;

    void Draw();

    typedef std::chrono::steady_clock Clock;

    Console& console_;
    uint64_t totalFiles_;
    uint64_t totalBytes_;
    Seconds interval_;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
    uint64_t doneFiles_;
    uint64_t doneBytes_;
  };
}
