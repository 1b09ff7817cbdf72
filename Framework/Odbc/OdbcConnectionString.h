// Texts around an ODBC connection: the one place where a connection string
// is made fit for the log, and the reading of a product's version.
// Pure functions; safe from any thread.

#pragma once

#include <string>

namespace TolvaneDatabases
{
  // The value of every PWD or Password keyword, in any letter case, braced or
  // not, is replaced by a mask of fixed length.
  std::string MaskPasswords(const std::string& connectionString);

  // The first of three dot-separated numbers: "15.00.2000" gives 15.
  bool ParseThreePartsVersion(unsigned int& major,
                              const std::string& version);
}
