/*
 * Runs SQL through the manager's cache of prepared statements. The constructor looks up the call
 * site and builds a query only on a miss; the first execution then hands that query to Compile(),
 * which stores the result in the cache.
 */
#include "DatabaseManager.h"

#include <Core/Logging.h>

namespace TolvaneDatabases
{
  using Tolvane::TolvaneException;


  DatabaseManager::CachedStatement::CachedStatement(const StatementLocation& location,
                                                    DatabaseManager& manager,
                                                    const std::string& sql) :
    StatementBase(manager),
    location_(location),
    statement_(manager.LookupCachedStatement(location))
  {
    // On a hit sql is ignored, so one location must stand for one SQL text.
    if (statement_ != nullptr)
    {
      LOG(TRACE) << "Reusing cached statement from " << location_.GetFile() << ":" << location_.GetLine();
    }
    else
    {
      SetQuery(new Query(sql));
    }
  }


  void DatabaseManager::CachedStatement::ReleaseConnectionObjects()
  {
    StatementBase::ReleaseConnectionObjects();
    statement_ = nullptr; // destroyed with the cache
  }


  IPrecompiledStatement& DatabaseManager::CachedStatement::Compile(const Query* query)
  {
    if (query != nullptr)
    {
      statement_ = &GetManager().CacheStatement(location_, *query);
    }
    else if (statement_ == nullptr)
    {
      // The first execution consumes the query, so nothing is left to run if its compilation
      // failed.
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls, "No compiled statement to execute", true);
    }

    return *statement_;
  }
}
