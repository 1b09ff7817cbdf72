// Turns a version text into a name that a parameterised test may carry.

#pragma once

#include <cctype>
#include <string>

// Letters and digits are kept, anything else becomes an underscore
inline std::string ToTestName(const char* text)
{
  std::string name;
  for (const char* c = text; *c != '\0'; c++)
  {
    name += (isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
  }

  return name.empty() ? "Empty" : name;
}
