// The host configuration file as the administrator wrote it, read and checked
// as JSON before any plug-in sees it, so that a missing file or a syntax error
// is named as such. Immutable once read.

#pragma once

#include <Framework/Plugins/StorageAreaSettings.h>

#include <string>
#include <vector>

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

    // The "Odbc" section as the plug-in reads it: the defaults where a key is
    // absent, and all of them where the plug-in refuses a value.
    const TolvaneDatabases::StorageAreaSettings& GetSettings() const
    {
      return settings_;
    }

    // What the plug-in would refuse in the section, in its words; empty when it takes it.
    const std::vector<std::string>& GetRefusals() const
    {
      return refusals_;
    }

    // 1 + Odbc.MaxConnectionRetries and Odbc.ConnectionRetryInterval: how the plug-in waits.
    unsigned int GetConnectionAttempts() const
    {
      return 1 + settings_.maxConnectionRetries;
    }

    unsigned int GetRetryInterval() const
    {
      return settings_.connectionRetryInterval;
    }

    // The same file with Odbc.MaxConnectionRetries set to retries, where the
    // plug-in would make a whole cycle of attempts, and with one connection
    // instead of a pool when asked; a key that holds a value the plug-in
    // refuses stays, so that the plug-in still says so.
    ConfigurationFile WithConnections(unsigned int retries, bool oneConnection) const;

    // What the plug-in would quietly take otherwise than meant, one sentence
    // each naming the file: an "Odbc" that is no object, a misspelt section
    // name, a key that probably misspells one of the storage area's.
    const std::vector<std::string>& GetMistakes() const
    {
      return mistakes_;
    }

    // What the drivers would take otherwise than meant in the connection
    // string, one sentence each naming the file: a misspelt key, a placeholder.
    const std::vector<std::string>& GetConnectionStringMistakes() const
    {
      return connectionStringMistakes_;
    }

    // The keys of the "Odbc" section that the storage area does not read,
    // which other plug-ins may; misspellings among them.
    const std::vector<std::string>& GetUnknownKeys() const
    {
      return unknownKeys_;
    }

  private:
    std::string path_;
    std::string text_;
    std::string connectionString_;
    TolvaneDatabases::StorageAreaSettings settings_;
    std::vector<std::string> refusals_;
    std::vector<std::string> mistakes_;
    std::vector<std::string> connectionStringMistakes_;
    std::vector<std::string> unknownKeys_;
  };
}
