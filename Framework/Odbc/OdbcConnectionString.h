// Texts around an ODBC connection: the keyword=value pairs of a connection
// string, split as the driver manager splits them (";" ends a pair, except
// inside a braced value, where "}}" stands for "}"), and the reading of a
// product's version. Pure functions; safe from any thread.

#pragma once

#include <string>
#include <vector>

namespace TolvaneDatabases
{
  struct ConnectionStringEntry
  {
    std::string keyword; // without surrounding blanks
    std::string value;   // without surrounding blanks, braces kept as written
  };

  std::vector<ConnectionStringEntry> SplitConnectionString(const std::string& connectionString);

  // A braced value without its braces and with "}}" made "}"; any other value as it is.
  std::string Unbrace(const std::string& value);

  bool IsKeyword(const ConnectionStringEntry& entry,
                 const std::string& keyword); // in any letter case

  // The unbraced value of the last entry with this keyword, as drivers take it; "" when absent.
  std::string FindConnectionStringValue(const std::string& connectionString, const std::string& keyword);

  // The first of three dot-separated numbers: "15.00.2000" gives 15.
  bool ParseThreePartsVersion(unsigned int& major, const std::string& version);
}
