/*
 * Opens the connection on first use and ties the transaction, the prepared statements and the live
 * statement objects to its lifetime. Failures while starting a transaction or executing a
 * statement go through WithErrorReaction() to CloseIfUnavailable(); failed explicit commits and
 * rollbacks are handled by CloseAfterFailedEnd(). Either path may end in Close(), after which
 * GetDatabase() opens a new connection. Statement objects hold raw pointers to what the manager
 * owns, so they are detached before it is destroyed.
 */
#include "DatabaseManager.h"

#include <Core/Logging.h>

namespace TolvaneDatabases
{
  using Tolvane::ErrorCode;
  using Tolvane::TolvaneException;


  // GetDatabase() opens the connection if needed, and the reference kept here is valid only until
  // the manager closes it. If StartTransaction() throws, the destructor does not run, so no
  // rollback is attempted.
  DatabaseManager::Transaction::Transaction(DatabaseManager& manager, TransactionType type) :
    manager_(manager),
    database_(manager.GetDatabase()),
    active_(true)
  {
    manager_.StartTransaction(type);
  }


  DatabaseManager::Transaction::~Transaction()
  {
    if (active_)
    {
      // An exception leaving a destructor would terminate the program, so the error is logged and
      // dropped. It also occurs when an error reaction has already discarded the transaction,
      // because RollbackTransaction() then throws.
      try
      {
        manager_.RollbackTransaction();
      }
      catch (TolvaneException& e)
      {
        LOG(ERROR) << "Uncatched error during some transaction rollback: " << e.What();
      }
    }
  }


  void DatabaseManager::Transaction::Commit()
  {
    if (!active_)
    {
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    manager_.CommitTransaction();
    // Cleared only after success: when the commit throws, active_ stays true and the destructor
    // still tries a rollback, which is how a transaction kept after a conflict gets ended.
    active_ = false;
  }


  void DatabaseManager::Transaction::Rollback()
  {
    if (!active_)
    {
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    manager_.RollbackTransaction();
    active_ = false;
  }


  DatabaseManager::DatabaseManager(IDatabaseFactory* factory) :
    factory_(factory),
    dialect_(Dialect_Unknown)
  {
    if (factory_ == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_NullPointer);
    }
  }


  DatabaseManager::~DatabaseManager()
  {
    Close();
  }


  IDatabase& DatabaseManager::GetDatabase()
  {
    if (database_ != nullptr)
    {
      return *database_;
    }

    database_.reset(factory_->Open());
    if (database_ == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    dialect_ = database_->GetDialect();
    if (dialect_ == Dialect_Unknown)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    return *database_;
  }


  Dialect DatabaseManager::GetDialect() const
  {
    if (database_ == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    return dialect_;
  }


  void DatabaseManager::DropTransaction()
  {
    // Detaching comes before the reset, so that no statement keeps a pointer to a destroyed
    // transaction. A detached statement refuses to execute instead of joining a later transaction.
    for (StatementBase* statement : statements_)
    {
      if (statement->transaction_ == transaction_.get())
      {
        statement->transaction_ = nullptr;
      }
    }

    transaction_.reset();
  }


  void DatabaseManager::ClearCache()
  {
    // In the order of the cache, which map destruction does not follow
    for (CachedStatements::value_type& entry : cachedStatements_)
    {
      entry.second.reset();
    }

    cachedStatements_.clear();
    displacedStatements_.clear();
  }


  void DatabaseManager::ReleaseStatementObjects()
  {
    // Their results belong to the statements that are about to be destroyed
    for (StatementBase* statement : statements_)
    {
      statement->ReleaseConnectionObjects();
    }
  }


  void DatabaseManager::Close()
  {
    LOG(TRACE) << "Closing the connection to the database";

    // The order matters: results go before the statements they belong to, and the transaction and
    // the cache go before the connection they live on.
    ReleaseStatementObjects();
    DropTransaction();
    ClearCache();
    database_.reset();

    LOG(TRACE) << "Connection to the database is closed";
  }


  void DatabaseManager::CloseIfUnavailable(ErrorCode e)
  {
    // A conflict keeps the transaction so that its owner can still roll it back. After any other
    // error it is gone, and a later RollbackTransaction() throws ErrorCode_BadSequenceOfCalls.
    if (e != Tolvane::ErrorCode_Success && e != Tolvane::ErrorCode_DatabaseCannotSerialize)
    {
      DropTransaction();
    }

    if (e == Tolvane::ErrorCode_DatabaseUnavailable)
    {
      LOG(ERROR) << "The database is not available, closing the connection";
      Close();
    }
    else if (e == Tolvane::ErrorCode_DatabaseCannotSerialize && dialect_ == Dialect_MySQL)
    {
      // Executing again a statement that met a conflict can hang this
      // product's driver for good: the repetition prepares afresh
      ReleaseStatementObjects();
      // The live statements gave up their pointers into the cache in the step before. A
      // CachedStatement must then be constructed anew, so that it misses the cache and holds a
      // query to compile.
      ClearCache();
    }
  }


  void DatabaseManager::CloseAfterFailedEnd(ErrorCode e)
  {
    if (e == Tolvane::ErrorCode_DatabaseUnavailable)
    {
      CloseIfUnavailable(e);
    }
    else
    {
      // The driver's view of the transaction is unknown now: start afresh
      LOG(ERROR) << "A transaction could not be ended, closing the connection";
      Close();
    }
  }


  void DatabaseManager::StartTransaction(TransactionType type)
  {
    WithErrorReaction(
        [&]
        {
          // This check runs inside the error reaction, so a refused second start also drops the
          // transaction that was still open.
          if (transaction_ != nullptr)
          {
            LOG(ERROR) << "Cannot start another transaction while there is an uncommitted transaction";
            throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
          }

          transaction_.reset(GetDatabase().CreateTransaction(type));
          if (transaction_ == nullptr)
          {
            throw TolvaneException(Tolvane::ErrorCode_InternalError);
          }
        });
  }


  void DatabaseManager::CommitTransaction()
  {
    if (transaction_ == nullptr)
    {
      LOG(ERROR) << "Cannot commit a non-existing transaction";
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    try
    {
      transaction_->Commit();
    }
    catch (TolvaneException& e)
    {
      // After a conflict, the transaction stays for its rollback
      if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseCannotSerialize)
      {
        CloseAfterFailedEnd(e.GetErrorCode());
      }

      throw;
    }

    DropTransaction();
  }


  void DatabaseManager::RollbackTransaction()
  {
    if (transaction_ == nullptr)
    {
      // The ordinary path once an error reaction has discarded the transaction
      LOG(INFO) << "Cannot rollback a non-existing transaction";
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    try
    {
      transaction_->Rollback();
    }
    catch (TolvaneException& e)
    {
      // Even a conflict closes the connection here, whereas in CommitTransaction() it leaves the
      // transaction in place.
      CloseAfterFailedEnd(e.GetErrorCode());
      throw;
    }

    DropTransaction();
  }


  ITransaction& DatabaseManager::GetTransaction()
  {
    // Whatever transaction is current is shared, explicit or implicit; an implicit one is created
    // only when there is none.
    if (transaction_ != nullptr)
    {
      return *transaction_;
    }

    LOG(TRACE) << "Automatically creating an implicit database transaction";

    return WithErrorReaction(
        [&]() -> ITransaction&
        {
          transaction_.reset(GetDatabase().CreateTransaction(TransactionType_Implicit));
          if (transaction_ == nullptr)
          {
            throw TolvaneException(Tolvane::ErrorCode_InternalError);
          }

          return *transaction_;
        });
  }


  void DatabaseManager::ReleaseImplicitTransaction()
  {
    if (transaction_ == nullptr || !transaction_->IsImplicit())
    {
      return; // an explicit transaction is ended by its Transaction object
    }

    LOG(TRACE) << "Committing an implicit database transaction";

    // A failed commit is logged and not passed on to the caller.
    try
    {
      transaction_->Commit();
      DropTransaction();
    }
    catch (TolvaneException& e)
    {
      LOG(ERROR) << "Error while committing an implicit database transaction: " << e.What();
    }
  }


  IPrecompiledStatement* DatabaseManager::LookupCachedStatement(const StatementLocation& location) const
  {
    // Null means a miss; on a hit the cache keeps ownership of the statement.
    CachedStatements::const_iterator found = cachedStatements_.find(location);
    return (found == cachedStatements_.end() ? nullptr : found->second.get());
  }


  IPrecompiledStatement& DatabaseManager::CacheStatement(const StatementLocation& location, const Query& query)
  {
    LOG(TRACE) << "Caching statement from " << location.GetFile() << ":" << location.GetLine();

    // Compiled before the cache is touched, so a failure leaves an existing entry as it was.
    std::unique_ptr<IPrecompiledStatement> statement(GetDatabase().Compile(query));
    if (statement == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    // The location can already be present: two statements of one call site, both constructed
    // before either executes, each miss the cache, and the second to compile finds the entry of
    // the first.
    CachedStatements::iterator found = cachedStatements_.find(location);
    if (found == cachedStatements_.end())
    {
      return *cachedStatements_.emplace(location, std::move(statement)).first->second;
    }
    else
    {
      // Another live statement of this call site may still execute the entry it replaces
      displacedStatements_.push_back(std::move(found->second));
      // Moving the unique_ptr did not move the statement itself, so a pointer held by the older
      // CachedStatement still refers to it.
      found->second = std::move(statement);
      return *found->second;
    }
  }
}
