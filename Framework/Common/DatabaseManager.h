// The single owner of one connection and of what lives on it: the current
// transaction and the cache of prepared statements, keyed by call site.
// Opens lazily through its factory and closes the connection when the
// database reports itself unavailable, so that the next use reconnects.
// Not thread-safe: the storage backend's mutex serializes every use.

#pragma once

#include "IDatabaseFactory.h"
#include "StatementLocation.h"

#include <Core/Enumerations.h>

#include <list>
#include <map>
#include <memory>

namespace TolvaneDatabases
{
  class DatabaseManager
  {
  public:
    // A scoped explicit transaction: rolled back when destroyed while active.
    class Transaction
    {
    public:
      Transaction(DatabaseManager& manager,
                  TransactionType type);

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
      DatabaseManager&  manager_;
      IDatabase&        database_;
      bool              active_;   // until a successful Commit() or Rollback()
    };

    // Attaches to the manager's current transaction (an implicit one is made
    // when none exists, and committed at destruction) and forwards the reading
    // of its last result with the manager's error reaction. A statement that
    // saw a failure must only be destroyed.
    class StatementBase
    {
    public:
      explicit StatementBase(DatabaseManager& manager);

      StatementBase(const StatementBase&) = delete;
      StatementBase& operator=(const StatementBase&) = delete;

      virtual ~StatementBase();

      void SetReadOnly(bool readOnly);

      void SetParameterType(const std::string& parameter,
                            ValueType type);

      bool IsDone() const;

      void Next();

      size_t GetResultFieldsCount() const;

      void SetResultFieldType(size_t field,
                              ValueType type);

      const IValue& GetResultField(size_t index) const;

      int32_t ReadInteger32(size_t field) const;

      int64_t ReadInteger64(size_t field) const;

      std::string ReadString(size_t field) const;

      bool IsNull(size_t field) const;

    protected:
      DatabaseManager& GetManager() const
      {
        return manager_;
      }

      ITransaction& GetTransaction() const
      {
        return transaction_;
      }

      // Takes ownership.
      void SetQuery(Query* query);

      // The held query passes to the caller; null when none is held.
      Query* ReleaseQuery()
      {
        return query_.release();
      }

      // Takes ownership; replaces the previous result.
      void SetResult(IResult* result);

      IResult& GetResult() const;

    private:
      DatabaseManager&          manager_;
      ITransaction&             transaction_;
      std::unique_ptr<Query>    query_;    // until compiled
      std::unique_ptr<IResult>  result_;   // of the last Execute()
    };

    // Compiled once per call site and connection, then reused from the cache.
    class CachedStatement : public StatementBase
    {
    public:
      CachedStatement(const StatementLocation& location,
                      DatabaseManager& manager,
                      const std::string& sql);

      void Execute(const Dictionary& parameters);

      void ExecuteWithoutResult(const Dictionary& parameters);

    private:
      IPrecompiledStatement& Compile();

      StatementLocation       location_;
      IPrecompiledStatement*  statement_;  // owned by the manager's cache
    };

    // Compiled into a statement of its own, which dies with the object.
    // Its query is consumed by the first execution: a later execution runs
    // the statement compiled then.
    class StandaloneStatement : public StatementBase
    {
    public:
      StandaloneStatement(DatabaseManager& manager,
                          const std::string& sql);

      ~StandaloneStatement() override;

      void Execute(const Dictionary& parameters);

      void ExecuteWithoutResult(const Dictionary& parameters);

    private:
      IPrecompiledStatement& Compile();

      std::unique_ptr<IPrecompiledStatement>  statement_;
    };

    // Takes ownership of the factory; opens nothing.
    explicit DatabaseManager(IDatabaseFactory* factory);

    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    ~DatabaseManager();

    IDatabase& GetDatabase();

    // Throws ErrorCode_InternalError while no connection was ever opened.
    Dialect GetDialect() const;

    void Close();

    // The error reaction: drops the transaction on any code but Success and
    // CannotSerialize, and the whole connection on DatabaseUnavailable.
    void CloseIfUnavailable(Tolvane::ErrorCode e);

    void StartTransaction(TransactionType type);

    void CommitTransaction();

    void RollbackTransaction();

    ITransaction& GetTransaction();

    void ReleaseImplicitTransaction();

    IPrecompiledStatement* LookupCachedStatement(const StatementLocation& location) const;

    IPrecompiledStatement& CacheStatement(const StatementLocation& location,
                                          const Query& query);

  private:
    typedef std::map<StatementLocation, IPrecompiledStatement*>  CachedStatements;

    void ClearCache();

    std::unique_ptr<IDatabaseFactory>  factory_;
    std::unique_ptr<IDatabase>         database_;      // null while closed
    std::unique_ptr<ITransaction>      transaction_;   // belongs to database_
    CachedStatements                   cachedStatements_;  // owned, belong to database_

    // Entries that a second statement of the same call site displaced from the
    // cache: the first may still execute them, so they live until Close().
    std::list<std::unique_ptr<IPrecompiledStatement>>  displacedStatements_;

    Dialect                            dialect_;
  };
}
