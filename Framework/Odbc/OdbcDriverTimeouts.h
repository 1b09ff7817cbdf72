// The settings by which the ODBC drivers bound their own waits on the network
// (and SQLite's for a lock), added to a connection string for the bound of a
// host call; a setting that the string holds already wins. The product is recognised from the driver's
// name: a DSN, or a driver whose settings were not measured, gets nothing.
// Pure function; safe from any thread.

#pragma once

#include <string>

namespace TolvaneDatabases
{
  struct DriverTimeouts
  {
    std::string connectionString; // with the settings added
    std::string added;            // what was added, e.g. "READ_TIMEOUT=60;WRITE_TIMEOUT=60"; "" for nothing
  };

  // operationSeconds bounds each wait for the server once connected,
  // connectSeconds a connection attempt, whole; 0 for either adds nothing.
  DriverTimeouts
  AddDriverTimeouts(const std::string& connectionString, unsigned int operationSeconds, unsigned int connectSeconds);
}
