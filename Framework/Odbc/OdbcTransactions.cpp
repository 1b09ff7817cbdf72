#include "OdbcDatabase.h"

#include "OdbcPreparedStatement.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Framework/Common/ImplicitTransaction.h>

#include <memory>

namespace TolvaneDatabases
{
  static IResult* ExecuteOdbc(IPrecompiledStatement& statement, const Dictionary& parameters)
  {
    return dynamic_cast<OdbcPreparedStatement&>(statement).Execute(parameters);
  }


  namespace
  {
    // What both kinds of transaction ask of their connection, which outlives them
    template <typename Transaction>
    class OnOdbcDatabase : public Transaction
    {
    public:
      explicit OnOdbcDatabase(OdbcDatabase& database) :
        database_(database)
      {
      }

      bool DoesTableExist(const std::string& name) override
      {
        return database_.DoesTableExist(name);
      }

      bool DoesTriggerExist(const std::string& /* name */) override
      {
        return false;
      }

      void ExecuteMultiLines(const std::string& sql) override
      {
        database_.ExecuteMultiLines(sql);
      }

    protected:
      OdbcDatabase& database_;
    };
  }


  // Autocommit on: each statement is committed by the database itself.
  // Does not own the connection, which outlives it; one thread at a time.
  class OdbcDatabase::OdbcImplicitTransaction : public OnOdbcDatabase<ImplicitTransaction>
  {
  public:
    using OnOdbcDatabase::OnOdbcDatabase;

  protected:
    IResult* ExecuteInternal(IPrecompiledStatement& statement, const Dictionary& parameters) override
    {
      return ExecuteOdbc(statement, parameters);
    }

    void ExecuteWithoutResultInternal(IPrecompiledStatement& statement, const Dictionary& parameters) override
    {
      std::unique_ptr<IResult> unread(Execute(statement, parameters));
    }
  };


  // Autocommit off, ended by a commit or a rollback; rolled back when destroyed
  // while active. Does not own the connection, which outlives it; one thread at a time.
  class OdbcDatabase::OdbcExplicitTransaction : public OnOdbcDatabase<ITransaction>
  {
  public:
    explicit OdbcExplicitTransaction(OdbcDatabase& database) :
      OnOdbcDatabase(database),
      active_(true)
    {
    }

    ~OdbcExplicitTransaction() override
    {
      if (active_)
      {
        LOG(INFO) << "An active ODBC transaction was dismissed";
        database_.RollbackDismissedTransaction();
      }
    }

    bool IsImplicit() const override
    {
      return false;
    }

    void Rollback() override
    {
      End(SQL_ROLLBACK, "Cannot rollback transaction");
    }

    void Commit() override
    {
      End(SQL_COMMIT, "Cannot commit transaction");
    }

    IResult* Execute(IPrecompiledStatement& statement, const Dictionary& parameters) override
    {
      return ExecuteOdbc(statement, parameters);
    }

    void ExecuteWithoutResult(IPrecompiledStatement& statement, const Dictionary& parameters) override
    {
      std::unique_ptr<IResult> unread(Execute(statement, parameters));
    }

  private:
    void End(SQLSMALLINT completion, const char* errorDetails)
    {
      if (!active_)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls, "Transaction is already finalized",
                                        true);
      }

      database_.EndTransaction(completion, errorDetails);
      active_ = false;
    }

    bool active_; // until a successful commit or rollback
  };


  ITransaction* OdbcDatabase::CreateTransaction(TransactionType type)
  {
    switch (type)
    {
      case TransactionType_ReadWrite:
      case TransactionType_ReadOnly:
        SetAutocommit(false);
        return new OdbcExplicitTransaction(*this);

      case TransactionType_Implicit:
        SetAutocommit(true);
        return new OdbcImplicitTransaction(*this);

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
  }
}
