// odbc-storage-tool run by the tests as an administrator runs it: the real
// program, with its output read while it runs. Not thread-safe.

#pragma once

#include <TestServers.h>

#include <csignal>
#include <string>
#include <vector>

namespace ToolTests
{
  // Runs the program to its end.
  TolvaneTestSupport::ProcessResult RunTool(const std::vector<std::string>& arguments);

  // The program still running, its standard output and error on one pipe, or
  // on one pseudo-terminal of that many columns; a child still running at
  // destruction is killed.
  class RunningTool
  {
  public:
    explicit RunningTool(const std::vector<std::string>& arguments, unsigned short terminalColumns = 0);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // The next line, or false at the end of the output.
    bool ReadLine(std::string& line);

    void Signal(int signal);

    // Reads the rest of the output, then waits; returns the exit status
    // (128 + the signal when killed by one) and appends the output read here.
    int Wait(std::string& rest);

  private:
    pid_t pid_;
    int output_;
    std::string pending_; // read but not yet returned as a line
  };
}
