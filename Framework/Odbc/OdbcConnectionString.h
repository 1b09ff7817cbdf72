// Texts around an ODBC connection: the reading of a product's version.
// Pure functions; safe from any thread.

#pragma once

#include <string>

namespace TolvaneDatabases
{
  // The first of three dot-separated numbers: "15.00.2000" gives 15.
  bool ParseThreePartsVersion(unsigned int& major, const std::string& version);
}
