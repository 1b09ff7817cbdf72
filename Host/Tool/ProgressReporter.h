// How far a run over many files has got: one line redrawn in place when
// standard output is a terminal, a plain line every interval otherwise, with
// the notes about single files printed above it. Not thread-safe.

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
    ProgressReporter(Console& console,
                     uint64_t totalFiles,
                     uint64_t totalBytes,
                     Seconds interval);

    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // A line of its own, never drawn over.
    void Note(const std::string& line);

    // The same on standard error.
    void Warn(const std::string& line);

    // "FAILED  " and the line, on standard error.
    void Failure(const std::string& line);

    // One more file done, of that many bytes.
    void Advance(uint64_t bytes);

    // Takes the redrawn line off the terminal.
    void Finish();

    Seconds GetElapsed() const;

  private:
    std::string FormatLine() const;

    void Draw();

    // Prints above the redrawn line, which is then drawn again
    template <typename Print>
    void Above(Print print);

    typedef std::chrono::steady_clock Clock;

    Console&           console_;
    uint64_t           totalFiles_;
    uint64_t           totalBytes_;
    Seconds            interval_;
    Clock::time_point  start_;
    Clock::time_point  lastDrawn_;
    uint64_t           doneFiles_;
    uint64_t           doneBytes_;
    bool               lineShown_;   // a redrawn line is on the terminal
  };
}
