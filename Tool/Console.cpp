/*
 * Prints the tool's output with passwords masked, and keeps one status line at the bottom of a
 * terminal. Every printing method takes the status away, writes its text and draws the status
 * again, so the two never share a line. Passwords must be added before the text that may contain
 * them is printed.
 */
#include "Console.h"

#include "PasswordMask.h"

#include <iostream>

#include <sys/ioctl.h>
#include <unistd.h>

namespace OdbcStorageTool
{
  namespace
  {
    // Back to the first column, then erase to the end of the line.
    const char CLEAR_LINE[] = "\r\033[K";
    const size_t DEFAULT_WIDTH = 80;

    // Asked each time: the window may change size during a long run
    size_t GetTerminalWidth()
    {
      struct winsize size;
      return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : DEFAULT_WIDTH;
    }


    // A line that fills the last column wraps on some terminals; one column less never does
    std::string FitWidth(const std::string& text)
    {
      const size_t width = GetTerminalWidth() - 1;
      // At 80 columns the limit is 79, so a text of 100 characters becomes its first 76 and "...".
      return text.size() <= width ? text : text.substr(0, width > 3 ? width - 3 : width) + (width > 3 ? "..." : "");
    }
  }


  Console::Console() :
    isTerminal_(isatty(STDOUT_FILENO) == 1),
    verbosity_(Verbosity::Normal)
  {
  }


  void Console::AddPasswordsOf(const std::string& connectionString)
  {
    const std::vector<std::string> passwords = FindPasswords(connectionString);
    passwords_.insert(passwords_.end(), passwords.begin(), passwords.end());
  }


  std::string Console::Mask(const std::string& text) const
  {
    return MaskPasswords(text, passwords_);
  }


  Json::Value Console::Mask(const Json::Value& value) const
  {
    Json::Value masked = value;
    if (value.isString())
    {
      masked = Mask(value.asString());
    }
    // Recurses through arrays and objects; a plain value has no members, so the loop ends at once.
    // Member names stay as they are.
    for (auto member = masked.begin(); member != masked.end(); ++member)
    {
      *member = Mask(*member);
    }
    return masked;
  }


  void Console::PrintJson(const Json::Value& value)
  {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    HideStatus();
    std::cout << Json::writeString(writer, Mask(value)) << std::endl;
    ShowStatus();
  }


  void Console::HideStatus()
  {
    if (!status_.empty())
    {
      std::cout << CLEAR_LINE << std::flush;
    }
  }


  void Console::ShowStatus()
  {
    if (!status_.empty())
    {
      std::cout << FitWidth(status_) << std::flush;
    }
  }


  void Console::Line(const std::string& text)
  {
    HideStatus();
    std::cout << Mask(text) << std::endl;
    ShowStatus();
  }


  void Console::Error(const std::string& text)
  {
    HideStatus();
    // Standard output goes first, so that the error appears after the lines printed before it.
    std::cout.flush();
    std::cerr << Mask(text) << std::endl;
    ShowStatus();
  }


  void Console::Note(const std::string& text)
  {
    if (verbosity_ != Verbosity::Quiet)
    {
      Line(text);
    }
  }


  void Console::Detail(const std::string& text)
  {
    if (verbosity_ == Verbosity::Verbose)
    {
      Line(text);
    }
  }


  void Console::Status(const std::string& text)
  {
    if (isTerminal_ && verbosity_ != Verbosity::Quiet)
    {
      // The old status has to be erased while status_ still holds it, as HideStatus does nothing
      // once that is empty. An empty text thus removes the status.
      HideStatus();
      // Masked when stored, since ShowStatus writes it without masking.
      status_ = Mask(text);
      ShowStatus();
    }
  }


  void Console::KeepStatus()
  {
    if (!status_.empty())
    {
      // The newline leaves the status on the screen as an ordinary line; clearing status_ then
      // keeps later output from erasing it.
      std::cout << std::endl;
      status_.clear();
    }
  }
}
