/*
 * Implements a statement that owns its query and its compiled form: Compile() builds a new form
 * when handed a query and reuses the present one when handed null. The result is released before
 * the compiled statement.
 */
#include "DatabaseManager.h"

namespace TolvaneDatabases
{
  using Tolvane::TolvaneException;


  DatabaseManager::StandaloneStatement::StandaloneStatement(DatabaseManager& manager, const std::string& sql) :
    StatementBase(manager)
  {
    SetQuery(new Query(sql));
  }


  DatabaseManager::StandaloneStatement::~StandaloneStatement()
  {
    // Without this, statement_ would go first: members of a derived class are destroyed before
    // those of its base, which holds result_.
    DiscardResult();
    statement_.reset();
  }


  void DatabaseManager::StandaloneStatement::ReleaseConnectionObjects()
  {
    StatementBase::ReleaseConnectionObjects();
    // From here on, Compile(nullptr) throws until a query is compiled again.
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
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls, "No compiled statement to execute", true);
    }

    return *statement_;
  }
}
