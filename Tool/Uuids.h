// The identifiers of stored files as odbc-storage-tool makes and checks them.

#pragma once

#include <string>

namespace OdbcStorageTool
{
  // A version 4 UUID from the system's random source, as the server names its files.
  std::string MakeRandomUuid();

  // Whether the name is one the server gives its files: 8-4-4-4-12 lower-case hexadecimal digits.
  bool IsServerUuid(const std::string& name);

  // Why this uuid cannot be stored or used as a file name, or "" when it can.
  std::string FindUuidProblem(const std::string& uuid);

  // As FindUuidProblem, and also why it is not in the server's own form, with that form.
  std::string FindServerUuidProblem(const std::string& uuid);
}
