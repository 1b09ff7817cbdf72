// The PostgreSQL driver's log file of this process. Debian's odbcinst.ini
// registers the driver with CommLog=1, with which every process that connects
// leaves /tmp/psqlodbc_<program>_<user><pid>.log, readable by everyone
// (CommLog=1 in the connection string, which would put the password there, is
// refused before connecting). Check finds and removes its own, and says what
// to change. Pure file work; any thread.

#pragma once

#include <string>

namespace OdbcStorageTool
{
  // Removes the driver's log file of this process from the folder; returns its path, or "" when there is none.
  std::string RemoveDriverLogOfThisProcess(const std::string& folder = "/tmp");
}
