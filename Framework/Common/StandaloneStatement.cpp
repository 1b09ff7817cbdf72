#include "DatabaseManager.h"

namespace TolvaneDatabases
{
  using Tolvane::TolvaneException;


  DatabaseManager::StandaloneStatement::StandaloneStatement(DatabaseManager& manager,
                                                            const std::string& sql) :
    StatementBase(manager)
  {
    SetQuery(new Query(sql));
  }


  DatabaseManager::StandaloneStatement::~StandaloneStatement()
  {
    DiscardResult();
    statement_.reset();
  }


  void DatabaseManager::StandaloneStatement::ReleaseConnectionObjects()
  {
    StatementBase::ReleaseConnectionObjects();
    statement_.reset();
  }


  IPrecompiledStatement& DatabaseManager::StandaloneStatement::Compile(const Query* query)
  {
    if (query != nullptr)
    {
      statement_.reset(GetManager().GetDatabase().Compile(*query));
      if (statement_ == nullptr)
      {
        throw TolvaneException(Tolvane::ErrorCode_InternalError);
      }
    }
    else if (statement_ == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls,
                             "No compiled statement to execute", true);
    }

    return *statement_;
  }


  void DatabaseManager::StandaloneStatement::Execute(const Dictionary& parameters)
  {
    RunExecution([&](ITransaction& transaction, const Query* query)
    {
      SetResult(transaction.Execute(Compile(query), parameters));
    });
  }


  void DatabaseManager::StandaloneStatement::ExecuteWithoutResult(const Dictionary& parameters)
  {
    RunExecution([&](ITransaction& transaction, const Query* query)
    {
      transaction.ExecuteWithoutResult(Compile(query), parameters);
    });
  }
}
