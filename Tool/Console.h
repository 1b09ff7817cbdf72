// The one way out of odbc-storage-tool for what it says: every text passes the
// password mask first. Reports go to standard output, failures to standard
// error. On a terminal, a status line (progress) can stay under what is
// printed, redrawn in place and cut to the terminal's width. Not thread-safe;
// the program prints from one thread.

#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // How much a run says: failures and summaries always; notes unless quiet; details only when verbose
  enum class Verbosity
  {
    Quiet,
    Normal,
    Verbose
  };

  class Console
  {
  public:
    Console();

    void SetVerbosity(Verbosity verbosity)
    {
      verbosity_ = verbosity;
    }

    // From now on, none of the passwords of this connection string is printed.
    void AddPasswordsOf(const std::string& connectionString);

    void Line(const std::string& text);

    void Error(const std::string& text);

    // A line of standard output that --quiet leaves out.
    void Note(const std::string& text);

    // A line of standard output that only --verbose prints.
    void Detail(const std::string& text);

    // Only on a terminal, and not when quiet: replaces the status line.
    void Status(const std::string& text);

    // The status line stays as a line of its own, and a new status starts below it.
    void KeepStatus();

    bool IsTerminal() const
    {
      return isTerminal_;
    }

    // On standard output, every text in it masked before it is escaped.
    void PrintJson(const Json::Value& value);

  private:
    std::string Mask(const std::string& text) const;

    Json::Value Mask(const Json::Value& value) const;
    // Takes the status line off the screen, and gives it back
    void HideStatus();

    void ShowStatus();

    std::vector<std::string> passwords_;
    bool isTerminal_; // standard output is a terminal
    Verbosity verbosity_;
    std::string status_; // "" when there is none
  };
}
