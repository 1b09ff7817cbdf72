/*
 * Asks the database directly about the StorageArea table, without going through the plug-in's
 * storage calls. Each public query hands a piece of work to WithOwnConnection(), which opens a
 * connection for that one call, runs the work on it and turns a back-end exception into a
 * ToolError with the logged lines. The work itself runs in a read-only transaction where it reads
 * the table. CanConnect() uses the same path with work that does nothing, so its answer rests on
 * the connecting alone.
 */
#include "StoredFiles.h"

#include "LogsToHost.h"
#include "PluginSession.h"
#include "ToolError.h"

#include <Core/TolvaneException.h>
#include <Framework/Common/DatabaseManager.h>
#include <Framework/Odbc/OdbcDatabase.h>
#include <Framework/Odbc/OdbcEnvironment.h>
#include <Framework/Plugins/StorageAreaSql.h>
#include <Host/HostServices.h>

#include <algorithm>
#include <limits>

namespace OdbcStorageTool
{
  namespace
  {
    using namespace TolvaneDatabases;

    // The type is tested first, so a row with both defects is reported for its type. A negative
    // length stands for a NULL content; a length of 0 is an empty file and no damage.
    std::string FindDamage(int64_t type, int64_t length)
    {
      if (!IsContentType(type))
      {
        return "its content type is beyond the 32 bits of the server's, which no read reaches";
      }
      return (length < 0 ? "its content is NULL, not a file (written by another program?)" : "");
    }


    std::vector<StoredFile> ReadList(DatabaseManager& manager)
    {
      DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
      DatabaseManager::StandaloneStatement statement(manager, StorageAreaSql::GetListStatement(manager.GetDialect()));
      statement.SetReadOnly(true);
      statement.Execute(Dictionary());
      // Both columns are read as 64-bit integers, so a content type beyond 32 bits arrives whole
      // and FindDamage() can recognize it.
      statement.SetResultFieldType(1, ValueType_Integer64);
      statement.SetResultFieldType(2, ValueType_Integer64);

      std::vector<StoredFile> files;
      for (; !statement.IsDone(); statement.Next())
      {
        const int64_t type = statement.ReadInteger64(1);
        const int64_t length = statement.ReadInteger64(2);
        // The length is raised to 0 before the cast, since -1 would otherwise become an enormous
        // unsigned size. Damaged rows stay in the list with their reason.
        files.push_back({ statement.ReadString(0), type, static_cast<uint64_t>(std::max<int64_t>(length, 0)),
                          FindDamage(type, length) });
      }
      transaction.Commit();
      return files;
    }


    uint64_t CountDamaged(DatabaseManager& manager)
    {
      DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
      uint64_t count = 0;
      {
        DatabaseManager::StandaloneStatement statement(manager, StorageAreaSql::GetCountDamagedStatement());
        statement.SetReadOnly(true);
        statement.Execute(Dictionary());
        count = static_cast<uint64_t>(statement.ReadInteger64(0));
      }
      transaction.Commit();
      return count;
    }


    // One attempt, no pause: the tool does its own waiting
    template <typename Work>
    auto WithOwnConnection(const ConfigurationFile& configuration, const std::string& what, Work work)
    {
      // The host stands outside the try block because the handler takes its log entries. By then
      // unwinding has destroyed the manager, so lines logged while it closes are included too.
      TolvaneHost::HostServices host("mainline");
      const LogsToHost logs(host);

      try
      {
        OdbcEnvironment::GlobalInitialization();
        DatabaseManager manager(OdbcDatabase::CreateDatabaseFactory(0, 0, configuration.GetConnectionString(), false));
        manager.GetDatabase();
        return work(manager);
      }
      catch (Tolvane::TolvaneException& e)
      {
        // The error is put in the form of a failed storage call so that ExplainFailure() can word
        // it. The exit status follows from the back-end's error code.
        Outcome outcome;
        outcome.code = e.GetErrorCode();
        outcome.log = host.TakeLogEntries();
        throw ToolError(ExplainFailure(what, outcome), GetExitStatusOfErrorCode(outcome.code));
      }
    }
  }


  bool IsContentType(int64_t type)
  {
    return type >= std::numeric_limits<TolvanePluginContentType>::min() &&
           type <= std::numeric_limits<TolvanePluginContentType>::max();
  }


  std::vector<StoredFile> ListStoredFiles(const ConfigurationFile& configuration)
  {
    return WithOwnConnection(configuration, "Listing the table StorageArea", &ReadList);
  }


  uint64_t CountDamagedRows(const ConfigurationFile& configuration)
  {
    return WithOwnConnection(configuration, "Counting the damaged rows of StorageArea", &CountDamaged);
  }


  TolvaneDatabases::OdbcContentLimit ReadContentLimit(const ConfigurationFile& configuration)
  {
    return WithOwnConnection(configuration, "Reading the largest file",
                             [](DatabaseManager& manager)
                             { return dynamic_cast<OdbcDatabase&>(manager.GetDatabase()).GetContentLimit(); });
  }


  TolvaneDatabases::StorageAreaPartitions ReadPartitions(const ConfigurationFile& configuration)
  {
    return WithOwnConnection(configuration, "Reading the partitions of the table StorageArea",
                             [](DatabaseManager& manager)
                             {
                               DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
                               const StorageAreaPartitions partitions = StorageAreaPartitions::Read(manager);
                               transaction.Commit();
                               return partitions;
                             });
  }


  bool CanConnect(const ConfigurationFile& configuration)
  {
    try
    {
      // Only a ToolError means no here; an exception of another type passes on to the caller.
      return WithOwnConnection(configuration, "Connecting", [](DatabaseManager&) { return true; });
    }
    catch (ToolError&)
    {
      return false; // the plug-in's own attempts say why
    }
  }
}
