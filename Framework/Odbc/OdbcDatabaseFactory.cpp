#include "OdbcConnectionString.h"
#include "OdbcDatabase.h"
#include "OdbcDriverTimeouts.h"
#include "OdbcSessionsLeftBehind.h"

#include <Core/Deadline.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>
#include <Framework/Common/RetryDatabaseFactory.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace TolvaneDatabases
{
  // The first piece of the connection string that begins with "option=",
  // compared as written; false when there is none.
  static bool LookupSetting(std::string& setting, const std::string& connectionString, const std::string& option)
  {
    std::vector<std::string> pieces;
    Tolvane::Toolbox::TokenizeString(pieces, connectionString, ';');

    // The "=" belongs to the prefix, so that a longer option name with the same beginning does not
    // match.
    const std::string prefix = option + "=";
    for (const std::string& piece : pieces)
    {
      if (piece.compare(0, prefix.size(), prefix) == 0)
      {
        // The whole piece is returned, so callers compare it with "charset=utf8" and not with
        // "utf8".
        setting = piece;
        return true;
      }
    }

    return false;
  }


  // Raises ErrorCode_DatabaseEngine rather than ErrorCode_DatabaseUnavailable: waiting does not
  // mend a wrong connection string.
  static void RaiseEncodingError(const char* details)
  {
    throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, details, true);
  }


  static void CheckMySQLEncoding(const std::string& connectionString, uint32_t majorVersion)
  {
    std::string setting;
    if (LookupSetting(setting, connectionString, "charset"))
    {
      if (setting != "charset=utf8")
      {
        RaiseEncodingError(
            "For compatibility with UTF-8 in Tolvane, your connection string to MySQL must *not* set the \"charset\" option to another value than \"utf8\"");
      }
    }
    else if (majorVersion > 7)
    {
      RaiseEncodingError(
          "For compatibility with UTF-8 in Tolvane, your connection string to MySQL >= 8.0 *must* set the \"charset=utf8\" in your connection string");
    }
    else
    {
      LOG(WARNING)
          << "It is advised to set the \"charset=utf8\" option in your connection string if using MySQL <= 5.7";
    }
  }


  static void CheckMSSQLEncoding(const std::string& connectionString, uint32_t majorVersion)
  {
    std::string setting;
    const bool present = LookupSetting(setting, connectionString, "AutoTranslate");

    if (majorVersion <= 14)
    {
      if (!present)
      {
        RaiseEncodingError(
            "Your Microsoft SQL Server has version <= 2017, and thus doesn't support UTF-8; Please upgrade or add \"AutoTranslate=no\" to your ODBC connection string");
      }
      else if (setting != "AutoTranslate=no")
      {
        LOG(WARNING)
            << "For UTF-8 to work properly, it is strongly advised to set \"AutoTranslate=no\" in the ODBC connection string when connecting to Microsoft SQL Server with version <= 2017";
      }
    }
    else if (present && setting != "AutoTranslate=yes")
    {
      RaiseEncodingError(
          "Your Microsoft SQL Server has version >= 2019, and thus fully supports UTF-8; Please set \"AutoTranslate=yes\" in your ODBC connection string");
    }
  }


  static void CheckEncodings(const OdbcDatabase& database, const std::string& connectionString)
  {
    switch (database.GetDialect())
    {
      case Dialect_PostgreSQL:
      case Dialect_SQLite:
        break;

      case Dialect_MySQL:
        CheckMySQLEncoding(connectionString, database.GetDbmsMajorVersion());
        break;

      case Dialect_MSSQL:
        CheckMSSQLEncoding(connectionString, database.GetDbmsMajorVersion());
        break;

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
  }


  // The connect time-out, or what is left of the current deadline when less,
  // in whole seconds rounded down. With less than 2 s left no attempt begins:
  // the drivers wait twice their connect time-out, and libpq's is 2 s at least
  static unsigned int GetConnectSeconds(unsigned int operationTimeout)
  {
    const unsigned int connectWait = Tolvane::Deadline::GetConnectWaitSeconds(operationTimeout);
    const Tolvane::Deadline& deadline = Tolvane::Deadline::Current();
    if (operationTimeout == 0 || !deadline.IsBounded())
    {
      return connectWait;
    }

    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.GetRemaining()).count();
    if (remaining < 2000)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                      "No time is left to connect within the bound of " +
                                          std::to_string(deadline.GetSeconds()) + " s (OperationTimeout)",
                                      true);
    }
    return std::min(connectWait, static_cast<unsigned int>(remaining / 1000));
  }


  IDatabaseFactory* OdbcDatabase::CreateDatabaseFactory(unsigned int maxConnectionRetries,
                                                        unsigned int connectionRetryInterval,
                                                        const std::string& connectionString,
                                                        bool checkEncodings,
                                                        unsigned int operationTimeout)
  {
    // Opens connections on its own environment, which outlives them all.
    // Used by the one thread that holds its manager; holds no lock.
    class Factory : public RetryDatabaseFactory
    {
    public:
      Factory(unsigned int maxConnectionRetries,
              unsigned int connectionRetryInterval,
              const std::string& connectionString,
              bool checkEncodings,
              unsigned int operationTimeout) :
        RetryDatabaseFactory(maxConnectionRetries, connectionRetryInterval),
        connectionString_(connectionString),
        checkEncodings_(checkEncodings),
        operationTimeout_(operationTimeout),
        hostsSkipped_(0)
      {
      }

    protected:
      IDatabase* TryOpen() override
      {
        // What is left of the bound once the other connects of the process are done
        const auto bounded = [this]
        {
          return AddDriverTimeouts(RotateHostList(connectionString_, hostsSkipped_),
                                   Tolvane::Deadline::GetNetworkWaitSeconds(operationTimeout_),
                                   GetConnectSeconds(operationTimeout_))
              .connectionString;
        };
        // The driver keeps to the first host of a list that accepts: the next attempt begins after it
        const auto skipHost = [this] { hostsSkipped_++; };
        std::unique_ptr<OdbcDatabase> database = std::make_unique<OdbcDatabase>(
            environment_, std::function<std::string()>(bounded), std::function<void()>(skipHost));

        // What a connection given up left on the server holds locks no statement of ours may wait for
        OdbcSessionsLeftBehind::End(database->GetHandle(), database->GetDialect());

        if (checkEncodings_)
        {
          CheckEncodings(*database, connectionString_);
        }

        // Microsoft SQL Server 2019 and later store UTF-8 with this collation
        if (database->GetDbmsMajorVersion() > 14)
        {
          database->ExecuteMultiLines("ALTER DATABASE CURRENT COLLATE LATIN1_GENERAL_100_CI_AS_SC_UTF8");
        }

        return database.release();
      }

    private:
      OdbcEnvironment environment_;
      std::string connectionString_;
      bool checkEncodings_;
      unsigned int operationTimeout_; // seconds; 0 for no bound
      unsigned int hostsSkipped_;     // of a host list, after nodes not ready; the factory's one thread only
    };

    return new Factory(maxConnectionRetries, connectionRetryInterval, connectionString, checkEncodings,
                       operationTimeout);
  }
}
