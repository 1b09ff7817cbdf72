// A failure of odbc-storage-tool that its message explains in full, with the
// exit status the program ends with. Thrown by value, caught in main.

#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace OdbcStorageTool
{
  // The exit statuses of every command; CommandLine.cpp prints them as a table
  const int EXIT_FAILED = 1;
  const int EXIT_USAGE = 2;
  const int EXIT_CONFIGURATION = 78; // as sysexits.h numbers a configuration error
  const int EXIT_INTERRUPTED = 130;  // as a shell reports SIGINT

  // A failed storage call ends with its error code as the exit status, where a
  // status can carry it apart from the ones above.
  inline int GetExitStatusOfErrorCode(int32_t code)
  {
    return code >= 3 && code <= 125 ? code : EXIT_FAILED;
  }

  class ToolError : public std::runtime_error
  {
  public:
    explicit ToolError(const std::string& message, int exitStatus = EXIT_FAILED) :
      std::runtime_error(message),
      exitStatus_(exitStatus)
    {
    }

    int GetExitStatus() const
    {
      return exitStatus_;
    }

  private:
    int exitStatus_;
  };

  // A command line that does not match the command's usage.
  class UsageError : public ToolError
  {
  public:
    explicit UsageError(const std::string& message) :
      ToolError(message, EXIT_USAGE)
    {
    }
  };
}
