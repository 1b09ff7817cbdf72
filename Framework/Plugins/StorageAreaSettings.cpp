/*
 * Turns the "Odbc" section of a configuration into a StorageAreaSettings value. One static table
 * drives the work: a row pairs a key with a member pointer and bounds, and the reader, the list of
 * keys and the formatter go through these rows instead of naming keys themselves. The reader walks
 * the table in order, so the place of a row matters: EnableStorage comes first and ends the
 * reading when it is false. Counts are checked as they are read, the connection string only once
 * the whole table has been read.
 */
#include "StorageAreaSettings.h"

#include <Core/TolvaneException.h>

#include <limits>

namespace TolvaneDatabases
{
  namespace
  {
    // As an upper bound it refuses nothing, since an unsigned int cannot exceed it.
    const unsigned int ANY = std::numeric_limits<unsigned int>::max();

    StorageAreaSetting Flag(const char* key, bool StorageAreaSettings::*member)
    {
      return { key, member, nullptr, nullptr, 0, 0, false, nullptr };
    }

    StorageAreaSetting Text(const char* key, std::string StorageAreaSettings::*member)
    {
      return { key, nullptr, member, nullptr, 0, 0, false, nullptr };
    }

    // The refusal may stay null only while the bounds cannot fail, as with 0 to ANY. A row with
    // narrower bounds must bring its sentence, because ReadCount appends it to a std::string,
    // which a null pointer would break.
    StorageAreaSetting Count(const char* key,
                             unsigned int StorageAreaSettings::*member,
                             unsigned int least = 0,
                             unsigned int most = ANY,
                             bool zeroTaken = false,
                             const char* refusal = nullptr)
    {
      return { key, nullptr, nullptr, member, least, most, zeroTaken, refusal };
    }


    void ReadCount(StorageAreaSettings& settings,
                   const StorageAreaSetting& setting,
                   const TolvanePlugins::TolvaneConfiguration& odbc)
    {
      // On entry this holds the member's initial value, which is handed to the configuration
      // reader as the default. It is a reference, so the result lands in the settings before the
      // bounds are checked.
      unsigned int& value = settings.*setting.count;
      value = (setting.least == 1 ? odbc.GetPositiveIntegerValue(setting.key, value) :
                                    odbc.GetUnsignedIntegerValue(setting.key, value));
      // With least 3 and zeroTaken set, as for OperationTimeout, 0 passes by the first test, 2
      // fails both and is thrown, and 3 passes by the second. For the pool size, 64 passes and 65
      // is thrown.
      if ((value == 0 && setting.zeroTaken) || (value >= setting.least && value <= setting.most))
      {
        return;
      }
      throw Tolvane::TolvaneException(
          Tolvane::ErrorCode_ParameterOutOfRange,
          "The configuration option \"" + odbc.GetPath(setting.key) + "\" " + setting.refusal, true);
    }
  }


  const std::vector<StorageAreaSetting>& GetStorageAreaSettingsTable()
  {
    // Beyond the cores of a server the drivers' client-side work gains nothing, and each
    // connection costs a server process or thread and one of its slots (100 by default on
    // PostgreSQL). A 1 GiB create, the largest file a product takes, must fit the default
    // bound with room to spare on a slow link; below 3 s no connection attempt would begin.
    static const std::vector<StorageAreaSetting> table = {
      Flag("EnableStorage", &StorageAreaSettings::enableStorage),
      Text("StorageConnectionString", &StorageAreaSettings::storageConnectionString),
      Count("MaxConnectionRetries", &StorageAreaSettings::maxConnectionRetries),
      Count("ConnectionRetryInterval", &StorageAreaSettings::connectionRetryInterval),
      Count("ConnectionPoolSize", &StorageAreaSettings::connectionPoolSize, 1, 64, false,
            "is above the largest pool of 64 connections"),
      Flag("EnableRangeReads", &StorageAreaSettings::enableRangeReads),
      Count("OperationTimeout", &StorageAreaSettings::operationTimeout, 3, ANY, true,
            "must be 0 (no bound) or at least 3 seconds, the least in which a connection can be attempted"),
    };
    return table;
  }


  const std::vector<std::string>& GetStorageAreaKeys()
  {
    // Built once, at the first call; the language makes that initialisation safe between threads.
    // The names keep the order of the table.
    static const std::vector<std::string> keys = []
    {
      std::vector<std::string> names;
      for (const StorageAreaSetting& setting : GetStorageAreaSettingsTable())
      {
        names.push_back(setting.key);
      }
      return names;
    }();
    return keys;
  }


  std::string FormatSettingValue(const StorageAreaSettings& settings, const StorageAreaSetting& setting)
  {
    if (setting.flag != nullptr)
    {
      return settings.*setting.flag ? "true" : "false";
    }
    // A row with neither flag nor count is a text, so it ends at the placeholder whatever it
    // holds.
    return setting.count != nullptr ? std::to_string(settings.*setting.count) : "(not shown)";
  }


  StorageAreaSettings ReadStorageAreaSettings(const TolvanePlugins::TolvaneConfiguration& odbc)
  {
    StorageAreaSettings settings;
    for (const StorageAreaSetting& setting : GetStorageAreaSettingsTable())
    {
      if (setting.flag != nullptr)
      {
        settings.*setting.flag = odbc.GetBooleanValue(setting.key, settings.*setting.flag);
      }
      else if (setting.text != nullptr)
      {
        settings.*setting.text = odbc.GetStringValue(setting.key, settings.*setting.text);
      }
      else
      {
        ReadCount(settings, setting, odbc);
      }

      // A disabled storage area reads nothing more, not even its connection string
      if (setting.flag == &StorageAreaSettings::enableStorage && !settings.enableStorage)
      {
        return settings;
      }
    }

    // Reached only with storage enabled, since a disabled one has returned from the loop; an
    // installation without storage therefore needs no connection string.
    if (settings.storageConnectionString.empty())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange,
                                      "No connection string provided for the ODBC storage area", true);
    }
    return settings;
  }
}
