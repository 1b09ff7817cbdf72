// The settings of the storage area: one table of the keys of the "Odbc"
// section (each key's type, default, bounds and the sentence of a refusal) and
// the one reader that checks a section against it, for the plug-in's start-up
// and for odbc-storage-tool. Pure functions and values; any thread.

#pragma once

#include "TolvanePluginCppWrapper.h"

#include <string>
#include <vector>

namespace TolvaneDatabases
{
  // Its members' initial values are the defaults of an absent key.
  struct StorageAreaSettings
  {
    bool enableStorage = false;
    std::string storageConnectionString;
    unsigned int maxConnectionRetries = 10;
    unsigned int connectionRetryInterval = 5; // seconds
    unsigned int connectionPoolSize = 1;
    bool enableRangeReads = true;
    unsigned int operationTimeout = 120; // seconds, 0 for no bound
  };

  // One key of the section. A key holds a flag, a text or a count: exactly one
  // member pointer is set. A count outside [least, most] is refused with the
  // refusal, which follows "The configuration option "Odbc.Key" "; a count of 0
  // is refused as "not a positive integer" when least is 1, and taken (as
  // "none") when zeroTaken is set.
  struct StorageAreaSetting
  {
    const char* key;
    bool StorageAreaSettings::*flag;
    std::string StorageAreaSettings::*text;
    unsigned int StorageAreaSettings::*count;
    unsigned int least;
    unsigned int most;
    bool zeroTaken;
    const char* refusal;
  };

  // In the order the start-up reads them.
  const std::vector<StorageAreaSetting>& GetStorageAreaSettingsTable();

  const std::vector<std::string>& GetStorageAreaKeys();

  // The value of a flag or a count as the configuration writes it ("true", "120");
  // a text is never shown, since the connection string holds a password.
  std::string FormatSettingValue(const StorageAreaSettings& settings, const StorageAreaSetting& setting);

  // Reads the "Odbc" section as the start-up does: "EnableStorage" first, and
  // nothing more when it is absent or false. A key of the wrong type is logged
  // and thrown as the configuration reader does (ErrorCode_BadFileFormat); a
  // value out of its bounds and an empty connection string throw
  // ErrorCode_ParameterOutOfRange with the refusal, logged.
  StorageAreaSettings ReadStorageAreaSettings(const TolvanePlugins::TolvaneConfiguration& odbc);
}
