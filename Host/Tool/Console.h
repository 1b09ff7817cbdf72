// The one way out of odbc-storage-tool for what it says: every text passes the
// password mask first. Reports go to standard output, failures to standard
// error. Not thread-safe; the program prints from one thread.

#pragma once

#include <string>
#include <vector>

namespace OdbcStorageTool
{
  class Console
  {
  public:
    Console();

    // From now on, none of the passwords of this connection string is printed.
    void AddPasswordsOf(const std::string& connectionString);

    void Line(const std::string& text);

    // Without a new line, flushed at once: for a line that is redrawn.
    void Write(const std::string& text);

    void Error(const std::string& text);

    bool IsTerminal() const
    {
      return isTerminal_;
    }

  private:
    std::string Mask(const std::string& text) const;

    std::vector<std::string>  passwords_;
    bool                      isTerminal_;   // standard output is a terminal
  };
}
