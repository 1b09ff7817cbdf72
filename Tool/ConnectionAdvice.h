// What an administrator most likely has to change, judged from the driver's
// words on a failed connection or table creation. Pure functions.

#pragma once

#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // The likely fix for these diagnostics of the plug-in's log, or "" when the
  // words are none the tool knows. The user name of the connection string goes
  // into a GRANT to run.
  std::string FindLikelyFix(const std::string& diagnostics, const std::string& connectionString);

  // What the drivers would take otherwise than meant, one sentence each: a key
  // that misspells one of theirs, which they ignore without a word, and a
  // placeholder of the examples ("Pwd=<password>") left in place.
  std::vector<std::string> FindConnectionStringMistakes(const std::string& connectionString);
}
