#include "OdbcStorageAreaStartup.h"

#include "OdbcStorageArea.h"
#include "StorageAreaTable.h"

#include <Core/Deadline.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Framework/Odbc/OdbcDatabase.h>
#include <Framework/Odbc/OdbcDriverTimeouts.h>
#include <Framework/Odbc/OdbcEnvironment.h>
#include <Framework/Plugins/StorageAreaKeys.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    // Beyond the cores of a server the drivers' client-side work gains nothing,
    // and each connection costs a server process or thread and one of the
    // server's connection slots (100 by default on PostgreSQL)
    const unsigned int MAX_CONNECTION_POOL_SIZE = 64;

    // Seconds. A 1 GiB create, the largest file a product takes, must fit with
    // room to spare on a slow link; and a host thread must not hang for minutes
    const unsigned int DEFAULT_OPERATION_TIMEOUT = 120;

    // No connection attempt begins with less than 2 s left: below this bound
    // none would ever begin, and every call would answer "try again"
    const unsigned int MIN_OPERATION_TIMEOUT = 3;


    unsigned int ReadConnectionPoolSize(const TolvanePlugins::TolvaneConfiguration& odbc)
    {
      const unsigned int size = odbc.GetPositiveIntegerValue("ConnectionPoolSize", 1);
      if (size > MAX_CONNECTION_POOL_SIZE)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange,
                                        "The configuration option \"" + odbc.GetPath("ConnectionPoolSize") +
                                            "\" is above the largest pool of " +
                                            std::to_string(MAX_CONNECTION_POOL_SIZE) + " connections",
                                        true);
      }
      return size;
    }


    // Other plug-ins' keys may share the section: only a likely misspelling of ours is worth a word
    void WarnAboutMisspeltKeys(const TolvanePlugins::TolvaneConfiguration& section)
    {
      for (const std::string& key : section.GetMemberNames())
      {
        const std::string intended = FindMisspeltStorageAreaKey(key);
        if (!intended.empty())
        {
          LOG(WARNING) << "Ignoring an unknown configuration option that is probably a misspelling of "
                       << section.GetPath(intended) << ": " << section.GetPath(key);
        }
      }
    }


    void RunSchemaScript(DatabaseManager& manager, OdbcDatabase& database)
    {
      DatabaseManager::Transaction transaction(manager, TransactionType_ReadWrite);
      database.ExecuteMultiLines(StorageAreaTable::GetCreateStatement(database.GetDialect()));
      transaction.Commit();
    }


    bool HasStorageTable(DatabaseManager& manager)
    {
      DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
      const bool found = dynamic_cast<OdbcDatabase&>(manager.GetDatabase()).DoesTableExist("storagearea");
      transaction.Commit();
      return found;
    }


    // A table made by hand or by another program must take the files as they come
    void CheckExistingTable(DatabaseManager& manager, OdbcDatabase& database)
    {
      StorageAreaPartitions partitions;
      {
        DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
        partitions = StorageAreaPartitions::Read(manager);
        StorageAreaTable::CheckExisting(database, partitions);
        transaction.Commit();
      }

      if (partitions.foreign > 0)
      {
        StorageAreaTable::CheckRemotePartitions(manager);
      }
    }


    void CreateTableIfMissing(StorageBackend& backend)
    {
      StorageBackend::AccessorBase accessor(backend);
      DatabaseManager& manager = accessor.GetManager();
      OdbcDatabase& database = dynamic_cast<OdbcDatabase&>(manager.GetDatabase());

      // Table names are listed in lower case
      if (database.DoesTableExist("storagearea"))
      {
        CheckExistingTable(manager, database);
        return;
      }

      try
      {
        RunSchemaScript(manager, database);
      }
      catch (Tolvane::TolvaneException& e)
      {
        // Another host starting at the same time may have created it first
        if (e.GetErrorCode() == Tolvane::ErrorCode_DatabaseUnavailable || !HasStorageTable(manager))
        {
          throw;
        }

        LOG(WARNING) << "The table StorageArea was created meanwhile by another process, using it";
        CheckExistingTable(manager, database);
      }
    }


    void LogOperationTimeout(const std::string& connectionString, unsigned int operationTimeout)
    {
      if (operationTimeout == 0)
      {
        LOG(WARNING) << "The operations of the storage area have no time bound (OperationTimeout is 0)";
        return;
      }

      const unsigned int networkWait = Tolvane::Deadline::GetNetworkWaitSeconds(operationTimeout);
      const std::string added = AddDriverTimeouts(connectionString, networkWait, operationTimeout).added;
      LOG(WARNING) << "Each operation of the storage area is answered within " << operationTimeout
                   << " s (OperationTimeout); added to the connection string: "
                   << (added.empty() ? std::string("nothing") : added);
    }


    // What the pool takes of the server's sessions
    void LogSessions(StorageBackend& backend)
    {
      StorageBackend::AccessorBase accessor(backend);
      OdbcDatabase& database = dynamic_cast<OdbcDatabase&>(accessor.GetManager().GetDatabase());
      const uint64_t limit = database.ReadMaxConnections();
      if (limit > 0)
      {
        const uint64_t open = database.ReadOpenSessions();
        LOG(INFO) << "Connections: the storage area holds " << backend.GetPoolSize() << "; the server has " << open
                  << " sessions open, these included, of its max_connections=" << limit << ": "
                  << (limit > open ? limit - open : 0) << " left";
      }
    }


    // Every connection is opened now, each with the factory's retries. A
    // server whose slots are taken (by another host starting at the same time)
    // leaves the pool with what it could open: the first connection is opened
    // already, and the start-up does not fail at random
    void OpenEveryConnection(StorageBackend& backend)
    {
      const size_t wanted = backend.GetPoolSize();
      std::string refusal;
      uint64_t limit = 0;
      {
        std::vector<std::unique_ptr<StorageBackend::AccessorBase>> accessors;
        for (size_t i = 0; i < wanted && refusal.empty(); i++)
        {
          accessors.push_back(std::make_unique<StorageBackend::AccessorBase>(backend));
          try
          {
            accessors.back()->GetManager().GetDatabase();
          }
          catch (Tolvane::TolvaneException& e)
          {
            if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseUnavailable || i == 0)
            {
              throw;
            }
            refusal = (e.HasDetails() ? e.GetDetails() : e.What());
            limit = dynamic_cast<OdbcDatabase&>(accessors.front()->GetManager().GetDatabase()).ReadMaxConnections();
          }
        }
      }

      if (!refusal.empty())
      {
        const size_t kept = backend.KeepOpenConnections();
        LOG(WARNING) << "The storage area starts with " << kept << " of its " << wanted
                     << " connections (ConnectionPoolSize): the database refused the others"
                     << (limit > 0 ?
                             " (the server allows max_connections=" + std::to_string(limit) + " to all its clients)" :
                             std::string())
                     << ": " << refusal;
      }
    }
  }


  int32_t StartOdbcStorageArea(TolvanePluginContext* context, const TolvanePlugins::TolvaneConfiguration& configuration)
  {
    TolvanePlugins::TolvaneConfiguration odbc;
    configuration.GetSection(odbc, "Odbc");
    WarnAboutMisspeltKeys(odbc);

    bool enabled = false;
    if (!odbc.LookupBooleanValue(enabled, "EnableStorage") || !enabled)
    {
      LOG(WARNING) << "The ODBC storage area is currently disabled, set \"EnableStorage\" to \"true\" "
                   << "in the \"Odbc\" section of the configuration file of Tolvane";
      return 0;
    }

    OdbcEnvironment::GlobalInitialization();

    const std::string connectionString = odbc.GetStringValue("StorageConnectionString", "");
    const unsigned int maxConnectionRetries = odbc.GetUnsignedIntegerValue("MaxConnectionRetries", 10);
    const unsigned int connectionRetryInterval = odbc.GetUnsignedIntegerValue("ConnectionRetryInterval", 5);
    const unsigned int poolSize = ReadConnectionPoolSize(odbc);
    const bool rangeReads = odbc.GetBooleanValue("EnableRangeReads", true);
    const unsigned int operationTimeout = odbc.GetUnsignedIntegerValue("OperationTimeout", DEFAULT_OPERATION_TIMEOUT);
    if (operationTimeout > 0 && operationTimeout < MIN_OPERATION_TIMEOUT)
    {
      throw Tolvane::TolvaneException(
          Tolvane::ErrorCode_ParameterOutOfRange,
          "The configuration option \"" + odbc.GetPath("OperationTimeout") + "\" must be 0 (no bound) or at least " +
              std::to_string(MIN_OPERATION_TIMEOUT) + " seconds, the least in which a connection can be attempted",
          true);
    }

    if (connectionString.empty())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange,
                                      "No connection string provided for the ODBC storage area", true);
    }

    DatabaseManagerPool::Factories factories;
    for (unsigned int i = 0; i < poolSize; i++)
    {
      factories.push_back(std::unique_ptr<IDatabaseFactory>(OdbcDatabase::CreateDatabaseFactory(
          maxConnectionRetries, connectionRetryInterval, connectionString, false, operationTimeout)));
    }

    std::unique_ptr<OdbcStorageArea> backend(
        new OdbcStorageArea(std::move(factories), maxConnectionRetries, rangeReads));
    backend->SetOperationTimeout(operationTimeout);
    LogOperationTimeout(connectionString, operationTimeout);

    {
      // The start-up is one call of the host, bounded like the others
      const Tolvane::DeadlineScope scope(Tolvane::Deadline::After(operationTimeout));
      CreateTableIfMissing(*backend);
      OpenEveryConnection(*backend);
      LogSessions(*backend);
    }

    StorageBackend::Register(context, backend.get());
    backend.release(); // owned by the registration from now on
    return 0;
  }
}
