// The host configuration file as the administrator wrote it, read and checked
// as JSON before any plug-in sees it, so that a missing file or a syntax error
// is named as such. Immutable once read.

#pragma once

#include <string>

namespace OdbcStorageTool
{
  class ConfigurationFile
  {
  public:
    // Throws ToolError naming the file when it cannot be read, is not JSON,
    // or is not one JSON object.
    explicit ConfigurationFile(const std::string& path);

    const std::string& GetPath() const
    {
      return path_;
    }

    const std::string& GetText() const
    {
      return text_;
    }

    // Empty unless Odbc.StorageConnectionString is a string; only for display,
    // since the plug-in alone judges its configuration.
    const std::string& GetConnectionString() const
    {
      return connectionString_;
    }

  private:
    std::string  path_;
    std::string  text_;
    std::string  connectionString_;
  };
}
