// The one place where passwords are taken out of a text before it is logged
// or printed: the plug-in's connection lines and everything the tool shows.
// Pure function; safe from any thread.

#pragma once

#include <string>

namespace Tolvane
{
  constexpr char PASSWORD_MASK[] = "***";

  // The value of every PWD= or Password= assignment in the text, in any letter
  // case and not part of a longer word, becomes PASSWORD_MASK; the blanks around "="
  // stay as written. A value runs to the next ";" or the end of the text, and
  // a braced value may hold ";" ("}}" inside braces stands for "}").
  std::string MaskPasswords(const std::string& text);

  // Letters, digits and "_": where a keyword or a password meets one, it is
  // part of a longer word.
  bool IsWordCharacter(char c);
}
