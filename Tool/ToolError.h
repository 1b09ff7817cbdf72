// A failure of odbc-storage-tool that its message explains in full, with the
// exit status the program ends with. Thrown by value, caught in main.

#pragma once

#include "Glossary.h"

#include <stdexcept>
#include <string>

namespace OdbcStorageTool
{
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
