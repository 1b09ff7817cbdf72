// The single owner of one connection and of what lives on it: the current
// transaction and the cache of prepared statements, keyed by call site.
// Opens lazily through its factory and closes the connection when the
// database reports itself unavailable, so that the next use reconnects.
// Not thread-safe: used by one thread at a time, the one that holds it on lease
// from the storage backend's pool.

#pragma once

#include "IDatabaseFactory.h"
#include "StatementLocation.h"

#include <Core/Enumerations.h>
#include <Core/TolvaneException.h>

#include <list>
#include <map>
#include <memory>
#include <set>

namespace TolvaneDatabases
{
  class DatabaseManager
  {
  public:
    // A scoped explicit transaction: rolled back when destroyed while active.
    class Transaction
    {
    public:
      Transaction(DatabaseManager& manager, TransactionType type);

      Transaction(const Transaction&) = delete;
      Transaction& operator=(const Transaction&) = delete;

      ~Transaction();

      IDatabase& GetDatabase() const
      {
        return database_;
      }

      void Commit();

      void Rollback();

    private:
      DatabaseManager& manager_;
      IDatabase& database_;
      bool active_; // until a successful Commit() or Rollback()
    };

    // Attaches to the manager's current transaction (an implicit one is made
    // when none exists, and committed at destruction), executes what its
    // subclass compiles and forwards the reading of its last result with the
    // manager's error reaction. Once the manager has ended its transaction or
    // connection, it refuses to execute.
    class StatementBase
    {
    public:
      explicit StatementBase(DatabaseManager& manager);

      StatementBase(const StatementBase&) = delete;
      StatementBase& operator=(const StatementBase&) = delete;

      virtual ~StatementBase();

      void SetReadOnly(bool readOnly);

      void SetParameterType(const std::string& parameter, ValueType type);

      void Execute(const Dictionary& parameters);

      void ExecuteWithoutResult(const Dictionary& parameters);

      bool IsDone() const;

      void Next();

      size_t GetResultFieldsCount() const;

      void SetResultFieldType(size_t field, ValueType type);

      const IValue& GetResultField(size_t index) const;

      // The binary field straight into the target's memory; false for an SQL NULL (IResult::ReadContent).
      bool ReadResultContent(size_t index, IContentTarget& target);

      // A content of length bytes in the given form, straight into the target's
      // memory (IResult::ReadContent or IResult::ReadEncodedContent).
      void ReadResultContent(size_t index, ContentForm form, uint64_t length, IContentTarget& target);

      int32_t ReadInteger32(size_t field) const;

      int64_t ReadInteger64(size_t field) const;

      std::string ReadString(size_t field) const;

      bool IsNull(size_t field) const;

    protected:
      DatabaseManager& GetManager() const
      {
        return manager_;
      }

      // Throws ErrorCode_BadSequenceOfCalls once the manager has ended it.
      ITransaction& GetTransaction() const;

      // Takes ownership.
      void SetQuery(Query* query);

      // The held query passes to the caller; null when none is held.
      Query* ReleaseQuery()
      {
        return query_.release();
      }

      // Takes ownership; replaces the previous result.
      void SetResult(IResult* result);

      void DiscardResult()
      {
        result_.reset();
      }

      IResult& GetResult() const;

    private:
      friend class DatabaseManager;

      // The statement to run: compiled from the query when one is given (the
      // first execution), else the one compiled before.
      virtual IPrecompiledStatement& Compile(const Query* query) = 0;

      // The steps shared by every execution: the held query is taken out (null
      // when there is none) and destroyed afterwards, the last result is dropped
      // before the statement runs again, and run(transaction, statement) gets the
      // error reaction. A statement whose transaction has ended is refused
      // first, without reaction: the current transaction is not its own.
      template <typename Run>
      void RunExecution(Run run)
      {
        const std::unique_ptr<Query> query(ReleaseQuery());
        ITransaction& transaction = GetTransaction();
        DiscardResult();
        manager_.WithErrorReaction([&] { run(transaction, Compile(query.get())); });
      }

      // Called by the manager before it closes the connection, so that
      // nothing that lives on the connection outlives it.
      virtual void ReleaseConnectionObjects();

      DatabaseManager& manager_;
      ITransaction* transaction_;       // null once the manager has ended it
      std::unique_ptr<Query> query_;    // until compiled
      std::unique_ptr<IResult> result_; // of the last Execute()
    };

    // Compiled once per call site and connection, then reused from the cache.
    class CachedStatement : public StatementBase
    {
    public:
      CachedStatement(const StatementLocation& location, DatabaseManager& manager, const std::string& sql);

    private:
      // query is null when the statement was found in the cache or compiled before.
      IPrecompiledStatement& Compile(const Query* query) override;

      void ReleaseConnectionObjects() override;

      StatementLocation location_;
      IPrecompiledStatement* statement_; // owned by the manager's cache
    };

    // Compiled into a statement of its own, which dies with the object.
    // Its query is consumed by the first execution: a later execution runs
    // the statement compiled then, and fails if that compilation failed.
    class StandaloneStatement : public StatementBase
    {
    public:
      StandaloneStatement(DatabaseManager& manager, const std::string& sql);

      ~StandaloneStatement() override;

    private:
      // query is null after the first execution.
      IPrecompiledStatement& Compile(const Query* query) override;

      void ReleaseConnectionObjects() override;

      std::unique_ptr<IPrecompiledStatement> statement_;
    };

    // Takes ownership of the factory; opens nothing.
    explicit DatabaseManager(IDatabaseFactory* factory);

    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    ~DatabaseManager();

    IDatabase& GetDatabase();

    // Throws ErrorCode_InternalError while no connection is open.
    Dialect GetDialect() const;

    void Close();

    bool IsOpen() const
    {
      return database_ != nullptr;
    }

    // The error reaction: drops the transaction on any code but Success and
    // CannotSerialize, and the whole connection on DatabaseUnavailable.
    // On MySQL, a conflict also discards the prepared statements.
    void CloseIfUnavailable(Tolvane::ErrorCode e);

    void StartTransaction(TransactionType type);

    // A commit that fails on a conflict keeps the transaction for its
    // rollback; any other failure to commit or roll back closes the
    // connection, whose state is then unknown, and the next use reconnects.
    void CommitTransaction();

    void RollbackTransaction();

    ITransaction& GetTransaction();

    void ReleaseImplicitTransaction();

    IPrecompiledStatement* LookupCachedStatement(const StatementLocation& location) const;

    IPrecompiledStatement& CacheStatement(const StatementLocation& location, const Query& query);

  private:
    typedef std::map<StatementLocation, std::unique_ptr<IPrecompiledStatement>> CachedStatements;

    // Runs action; a TolvaneException from it gets the error reaction, then
    // passes on unchanged.
    template <typename Action>
    auto WithErrorReaction(Action action) -> decltype(action())
    {
      try
      {
        return action();
      }
      catch (Tolvane::TolvaneException& e)
      {
        CloseIfUnavailable(e.GetErrorCode());
        throw;
      }
    }

    // Destroys the current transaction and detaches the statements that run in it.
    void DropTransaction();

    void ClearCache();

    // What the live statements hold on the connection.
    void ReleaseStatementObjects();

    void CloseAfterFailedEnd(Tolvane::ErrorCode e);

    std::unique_ptr<IDatabaseFactory> factory_;
    std::unique_ptr<IDatabase> database_;       // null while closed
    std::unique_ptr<ITransaction> transaction_; // belongs to database_
    CachedStatements cachedStatements_;         // belong to database_

    // Entries that a second statement of the same call site displaced from the
    // cache: the first may still execute them, so they live until Close().
    std::list<std::unique_ptr<IPrecompiledStatement>> displacedStatements_;

    // The statement objects alive on this manager; they register themselves.
    std::set<StatementBase*> statements_;

    Dialect dialect_;
  };
}
