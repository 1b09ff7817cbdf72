// The one way out of odbc-storage-tool for what it says: every text passes the
// password mask first. Reports go to standard output, failures to standard
// error. On a terminal, a status line (progress) can stay under what is
// printed, redrawn in place and cut to the terminal's width. Not thread-safe;
// the program prints from one thread.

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

    void Error(const std::string& text);

    // Only on a terminal: replaces the status line.
    void Status(const std::string& text);

    // The status line stays as a line of its own, and a new status starts below it.
    void KeepStatus();

    bool IsTerminal() const
    {
      return isTerminal_;
    }

  private:
    std::string Mask(const std::string& text) const;

    // Takes the status line off the screen, and gives it back
    void HideStatus();

    void ShowStatus();

    std::vector<std::string> passwords_;
    bool isTerminal_;    // standard output is a terminal
    std::string status_; // "" when there is none
  };
}
