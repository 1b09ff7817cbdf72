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
#include <Framework/Plugins/StorageAreaSettings.h>
#include <Framework/Plugins/StorageAreaSql.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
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
      database.ExecuteMultiLines(StorageAreaSql::GetCreateStatement(database.GetDialect()));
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


    void CreateTableIfMissing(DatabaseManager& manager)
    {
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


    // The table made or checked as an operation of the storage area: a lock
    // that another process holds (SQLite's, on the file) is waited for as a
    // conflict, each repetition logged, within the bound
    class TableSetUp : public StorageBackend::IDatabaseOperation
    {
    public:
      void Execute(StorageBackend::IAccessor& accessor) override
      {
        CreateTableIfMissing(dynamic_cast<StorageBackend::AccessorBase&>(accessor).GetManager());
      }

      const char* GetName() const override
      {
        return "set-up of the table StorageArea";
      }
    };


    void LogOperationTimeout(const std::string& connectionString, unsigned int operationTimeout)
    {
      if (operationTimeout == 0)
      {
        LOG(WARNING) << "The operations of the storage area have no time bound (OperationTimeout is 0)";
        return;
      }

      const unsigned int networkWait = Tolvane::Deadline::GetNetworkWaitSeconds(operationTimeout);
      const std::string added =
          AddDriverTimeouts(connectionString, networkWait, Tolvane::Deadline::GetConnectWaitSeconds(operationTimeout))
              .added;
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

    const StorageAreaSettings settings = ReadStorageAreaSettings(odbc);
    if (!settings.enableStorage)
    {
      LOG(WARNING)
          << "The ODBC storage area is currently disabled, set \"EnableStorage\" to \"true\" in the \"Odbc\" section of the configuration file of Tolvane";
      return 0;
    }

    OdbcEnvironment::GlobalInitialization();

    DatabaseManagerPool::Factories factories;
    for (unsigned int i = 0; i < settings.connectionPoolSize; i++)
    {
      factories.push_back(std::unique_ptr<IDatabaseFactory>(
          OdbcDatabase::CreateDatabaseFactory(settings.maxConnectionRetries, settings.connectionRetryInterval,
                                              settings.storageConnectionString, false, settings.operationTimeout)));
    }

    auto backend = std::make_unique<OdbcStorageArea>(std::move(factories), settings);
    LogOperationTimeout(settings.storageConnectionString, settings.operationTimeout);

    {
      // The start-up is one call of the host, bounded like the others
      const Tolvane::DeadlineScope scope(Tolvane::Deadline::After(settings.operationTimeout));
      TableSetUp setUp;
      backend->Execute(setUp);
      OpenEveryConnection(*backend);
      LogSessions(*backend);
    }

    StorageBackend::Register(context, backend.get());
    backend.release(); // owned by the registration from now on
    return 0;
  }
}
