// What keeps passwords out of everything odbc-storage-tool prints. Pure functions.

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // A shorter password may be any word of a message: it is hidden only where
  // it is written as the password, as a value or between quotes.
  const size_t MIN_SAFELY_MASKED_PASSWORD = 8;

  // The values of the PWD and Password keywords of an ODBC connection string,
  // as written and without their braces.
  std::vector<std::string> FindPasswords(const std::string& connectionString);

  // The one masking function of the program: the value of every PWD= or
  // Password= keyword in the text becomes "***", and so does every occurrence
  // of the given passwords that stands as a password: not inside a longer
  // word, and for a password shorter than MIN_SAFELY_MASKED_PASSWORD, between
  // quotes. No other text changes.
  std::string MaskPasswords(const std::string& text, const std::vector<std::string>& passwords);
}
