/*
 * Prints text with the known passwords masked, and flushes each time so that it appears at once.
 */
#include "Console.h"

#include "PasswordMask.h"

#include <iostream>

#include <unistd.h>

namespace OdbcStorageTool
{
  Console::Console() :
    isTerminal_(isatty(STDOUT_FILENO) == 1)
  {
  }


  void Console::AddPasswordsOf(const std::string& connectionString)
  {
    // Added to those already known, so passwords of several connection strings stay hidden
    // together.
    const std::vector<std::string> passwords = FindPasswords(connectionString);
    passwords_.insert(passwords_.end(), passwords.begin(), passwords.end());
  }


  std::string Console::Mask(const std::string& text) const
  {
    return MaskPasswords(text, passwords_);
  }


  void Console::Line(const std::string& text)
  {
    std::cout << Mask(text) << std::endl;
  }


  void Console::Write(const std::string& text)
  {
    std::cout << Mask(text) << std::flush;
  }


  void Console::Error(const std::string& text)
  {
    // Keeps the order of reports and failures when both streams reach the same screen.
    std::cout.flush();
    std::cerr << Mask(text) << std::endl;
  }
}
