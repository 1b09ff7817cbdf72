// Small text helpers. They follow the process's C locale, which the ODBC
// back-end sets to "C" at start-up. No shared state.

#pragma once

#include <string>
#include <vector>

namespace Tolvane
{
  namespace Toolbox
  {
    void ToLowerCase(std::string& s);

    void ToLowerCase(std::string& result, const std::string& source);

    std::string StripSpaces(const std::string& source);

    // Always gives (number of separators) + 1 tokens, empty ones included.
    void TokenizeString(std::vector<std::string>& result, const std::string& source, char separator);
  }
}
