// What keeps passwords out of everything odbc-storage-tool prints. Pure functions.

#pragma once

#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // The values of the PWD and Password keywords of an ODBC connection string,
  // as written and without their braces.
  std::vector<std::string> FindPasswords(const std::string& connectionString);

  // The one masking function of the program: the value of every PWD= or
  // Password= keyword in the text, and every occurrence of the given
  // passwords, become "***".
  std::string MaskPasswords(const std::string& text, const std::vector<std::string>& passwords);
}
