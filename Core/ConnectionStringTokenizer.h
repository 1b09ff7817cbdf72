// The one reading of an ODBC connection string's keyword=value pairs, as the
// driver manager reads them: ";" ends a pair, except inside a braced value,
// where "}}" stands for "}". The password masker, the tool and every other
// reader use it. Pure functions; safe from any thread.

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tolvane
{
  struct ConnectionStringAttribute
  {
    std::string keyword; // without surrounding blanks
    std::string value;   // without surrounding blanks, braces kept as written
  };

  std::vector<ConnectionStringAttribute> TokenizeConnectionString(const std::string& connectionString);

  // The attributes written back as "keyword=value" pairs separated by ";".
  std::string JoinConnectionString(const std::vector<ConnectionStringAttribute>& attributes);

  // Where the value that starts at "start" ends: at the ";" after it, or the
  // end of the text. A value that starts with "{" runs to its closing brace
  // first, and may hold ";" there.
  size_t FindEndOfConnectionStringValue(const std::string& text, size_t start);

  // A braced value without its braces and with "}}" made "}"; any other value as it is.
  std::string UnbraceConnectionStringValue(const std::string& value);

  // Whether the attribute's keyword is this one, in any letter case.
  bool HasKeyword(const ConnectionStringAttribute& attribute, const std::string& keyword);

  // The unbraced value of the last attribute with this keyword, as drivers take it; "" when absent.
  std::string FindConnectionStringValue(const std::string& connectionString, const std::string& keyword);
}
