/*
 * Implements the memory back-end as a chain of small objects: a factory opens connections, a
 * connection compiles statements and begins transactions, and a transaction executes statements
 * into results. They refer to one backend, where they record calls as text, look up scripted rows
 * and ask whether the current call has to fail. The objects of a connection share one set of live
 * counters, and a statement shares another counter with its results; the destructors of
 * connections and statements read them to report that something outlived its owner. Where a call
 * is both recorded and able to fail, recording comes first, so failed attempts stay visible.
 */
#include "MemoryDatabase.h"

#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/GenericFormatter.h>
#include <Framework/Common/ImplicitTransaction.h>
#include <Framework/Common/InputFileValue.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/NullValue.h>
#include <Framework/Common/Utf8StringValue.h>

#include <Core/TolvaneException.h>

#include <algorithm>
#include <stdexcept>

namespace TolvaneDatabases
{
  namespace
  {
    // What is still alive on one connection
    struct LiveObjects
    {
      // Raised in constructors and lowered in destructors. The struct is held by shared pointer,
      // so an object that outlives its connection still has a counter to lower.
      int transactions = 0;
      int statements = 0;
      int results = 0;
    };


    // Throws for an unlisted type. CreateTransaction() calls this before it builds anything, so
    // the transaction destructor, which calls it again, meets a listed type.
    const char* GetTransactionName(TransactionType type)
    {
      switch (type)
      {
        case TransactionType_ReadWrite:
          return "ReadWrite";

        case TransactionType_ReadOnly:
          return "ReadOnly";

        case TransactionType_Implicit:
          return "Implicit";

        default:
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
      }
    }


    // Content is inserted unescaped, for example 42, 'abc' or binary 'abc'; a type without a case
    // here shows as its name alone. The casts rely on GetType() matching the class, and a mismatch
    // throws std::bad_cast.
    std::string DescribeValue(const IValue& value)
    {
      switch (value.GetType())
      {
        case ValueType_Null:
          return "NULL";

        case ValueType_Integer64:
          return std::to_string(dynamic_cast<const Integer64Value&>(value).GetValue());

        case ValueType_Utf8String:
          return "'" + dynamic_cast<const Utf8StringValue&>(value).GetContent() + "'";

        case ValueType_BinaryString:
          return "binary '" + dynamic_cast<const BinaryStringValue&>(value).GetContent() + "'";

        case ValueType_InputFile:
          return "file '" + dynamic_cast<const InputFileValue&>(value).GetContent() + "'";

        default:
          return EnumerationToString(value.GetType());
      }
    }


    class MemoryResult : public IResult
    {
    public:
      // Copies the rows, so a later SetRows() for the same SQL does not change a result already
      // handed out.
      MemoryResult(MemoryBackend& backend,
                   const MemoryRows& rows,
                   const std::shared_ptr<LiveObjects>& connection,
                   const std::shared_ptr<int>& statementResults) :
        backend_(backend),
        rows_(rows),
        current_(0),
        connection_(connection),
        statementResults_(statementResults)
      {
        connection_->results++;
        (*statementResults_)++;
      }

      ~MemoryResult() override
      {
        // Works even if the statement or the connection is already gone, because the counters are
        // shared. The violation is reported by their destructors, not here.
        connection_->results--;
        (*statementResults_)--;
        backend_.Record("free result");
      }

      void SetExpectedType(size_t field, ValueType type) override
      {
        backend_.Record("expect field " + std::to_string(field) + " as " + EnumerationToString(type));
        if (field >= GetFieldsCount())
        {
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
        }
      }

      bool IsDone() const override
      {
        // Like Next(), this leaves no event but can be told to fail.
        backend_.ThrowIfFailing(MemoryCall_IsDone);
        return current_ >= rows_.size();
      }

      void Next() override
      {
        backend_.ThrowIfFailing(MemoryCall_Next);
        // Stops at the end: with two rows, current_ goes 0, 1, 2 and no further.
        if (current_ < rows_.size())
        {
          current_++;
        }
      }

      size_t GetFieldsCount() const override
      {
        // The width comes from the first row, so it is zero without rows, whatever the SQL
        // selects.
        return rows_.empty() ? 0 : rows_.front().size();
      }

      const IValue& GetField(size_t index) const override
      {
        // Tested first, because rows_[current_] does not exist past the last row. The column is
        // then checked against the current row, not the first one.
        if (current_ >= rows_.size())
        {
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
        }
        else if (index >= rows_[current_].size())
        {
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
        }
        else
        {
          return *rows_[current_][index];
        }
      }

    private:
      MemoryBackend& backend_;
      MemoryRows rows_;
      size_t current_;
      std::shared_ptr<LiveObjects> connection_;
      std::shared_ptr<int> statementResults_;
    };


    class MemoryStatement : public IPrecompiledStatement
    {
    public:
      MemoryStatement(MemoryBackend& backend,
                      unsigned int number,
                      const std::string& sql,
                      const GenericFormatter& formatter,
                      const std::shared_ptr<LiveObjects>& connection) :
        backend_(backend),
        number_(number),
        sql_(sql),
        liveResults_(std::make_shared<int>(0)),
        connection_(connection)
      {
        // The formatter is local to Compile(), so the names are copied. A name used twice in the
        // SQL is stored twice.
        for (size_t i = 0; i < formatter.GetParametersCount(); i++)
        {
          parameters_.push_back(formatter.GetParameterName(i));
        }

        connection_->statements++;
      }

      ~MemoryStatement() override
      {
        // Results have to be freed before their statement. If one is still alive, statement #3
        // reports "statement #3 destroyed before its result".
        if (*liveResults_ != 0)
        {
          backend_.RecordViolation("statement #" + std::to_string(number_) + " destroyed before its result");
        }

        connection_->statements--;
        backend_.Record("free #" + std::to_string(number_));
      }

      unsigned int GetNumber() const
      {
        return number_;
      }

      const std::string& GetSql() const
      {
        return sql_;
      }

      const std::vector<std::string>& GetParameters() const
      {
        return parameters_;
      }

      const std::shared_ptr<int>& GetLiveResults() const
      {
        return liveResults_;
      }

    private:
      MemoryBackend& backend_;
      unsigned int number_;
      std::string sql_;
      std::vector<std::string> parameters_; // one per placeholder
      std::shared_ptr<int> liveResults_;
      std::shared_ptr<LiveObjects> connection_;
    };


    // The parts that explicit and implicit memory transactions share
    template <typename Base>
    class MemoryTransactionBase : public Base
    {
    public:
      MemoryTransactionBase(MemoryBackend& backend,
                            TransactionType type,
                            const std::shared_ptr<LiveObjects>& connection) :
        backend_(backend),
        type_(type),
        connection_(connection)
      {
        connection_->transactions++;
      }

      // Runs before the destructor of Base, so "end Implicit" is recorded ahead of anything
      // ImplicitTransaction does on destruction.
      ~MemoryTransactionBase() override
      {
        connection_->transactions--;
        backend_.Record(std::string("end ") + GetTransactionName(type_));
      }

      bool DoesTableExist(const std::string& name) override
      {
        backend_.Record("does table exist " + name);
        return false;
      }

      bool DoesTriggerExist(const std::string& name) override
      {
        backend_.Record("does trigger exist " + name);
        return false;
      }

      void ExecuteMultiLines(const std::string& query) override
      {
        backend_.Record("execute script " + query);
        // Scripts share MemoryCall_Execute with single statements, so a scripted failure hits
        // whichever of them comes first.
        backend_.ThrowIfFailing(MemoryCall_Execute);
      }

    protected:
      void Finish(const char* action, MemoryCall call)
      {
        backend_.Record(std::string(action) + " " + GetTransactionName(type_));
        backend_.ThrowIfFailing(call);
      }

      // Returns null when no result is wanted
      IResult* Run(IPrecompiledStatement& statement, const Dictionary& parameters, bool withResult)
      {
        // Throws std::bad_cast for a statement that another back-end compiled.
        MemoryStatement& memory = dynamic_cast<MemoryStatement&>(statement);

        std::string event = "execute #" + std::to_string(memory.GetNumber());
        if (!withResult)
        {
          event += " without result";
        }

        std::string values;
        // Goes by placeholder, not by dictionary entry: with "${a} ${a}" and a set to 1, the event
        // reads "execute #1 (a=1, a=1)". Dictionary entries that the SQL does not use are not
        // shown.
        for (const std::string& name : memory.GetParameters())
        {
          values += (values.empty() ? "" : ", ") + name + "=" + DescribeValue(parameters.GetValue(name));
        }

        if (!values.empty())
        {
          event += " (" + values + ")";
        }

        backend_.Record(event);
        backend_.ThrowIfFailing(MemoryCall_Execute);

        if (withResult)
        {
          // The caller owns the result. Rows are looked up by the rendered SQL, so SetRows() needs
          // the placeholders of the dialect, such as $1 instead of ${a}.
          return new MemoryResult(backend_, backend_.GetRows(memory.GetSql()), connection_, memory.GetLiveResults());
        }
        else
        {
          return nullptr;
        }
      }

    private:
      MemoryBackend& backend_;
      TransactionType type_;
      std::shared_ptr<LiveObjects> connection_;
    };


    class MemoryExplicitTransaction : public MemoryTransactionBase<ITransaction>
    {
    public:
      MemoryExplicitTransaction(MemoryBackend& backend,
                                TransactionType type,
                                const std::shared_ptr<LiveObjects>& connection) :
        MemoryTransactionBase<ITransaction>(backend, type, connection)
      {
      }

      bool IsImplicit() const override
      {
        return false;
      }

      void Rollback() override
      {
        Finish("rollback", MemoryCall_Rollback);
      }

      void Commit() override
      {
        Finish("commit", MemoryCall_Commit);
      }

      IResult* Execute(IPrecompiledStatement& statement, const Dictionary& parameters) override
      {
        return Run(statement, parameters, true);
      }

      void ExecuteWithoutResult(IPrecompiledStatement& statement, const Dictionary& parameters) override
      {
        Run(statement, parameters, false);
      }
    };


    // The state machine is the real one; only the database side is in memory.
    class MemoryImplicitTransaction : public MemoryTransactionBase<ImplicitTransaction>
    {
    public:
      MemoryImplicitTransaction(MemoryBackend& backend, const std::shared_ptr<LiveObjects>& connection) :
        MemoryTransactionBase<ImplicitTransaction>(backend, TransactionType_Implicit, connection)
      {
      }

      void Commit() override
      {
        // The scripted failure comes before the state machine is told, so a commit that fails here
        // leaves the state as it was and can be tried again. The event also appears when the state
        // machine then refuses the commit.
        Finish("commit", MemoryCall_Commit);
        ImplicitTransaction::Commit();
      }

    protected:
      // Reached once the state machine has permitted the execution, so a refused one leaves no
      // event.
      IResult* ExecuteInternal(IPrecompiledStatement& statement, const Dictionary& parameters) override
      {
        return Run(statement, parameters, true);
      }

      void ExecuteWithoutResultInternal(IPrecompiledStatement& statement, const Dictionary& parameters) override
      {
        Run(statement, parameters, false);
      }
    };


    class MemoryDatabase : public IDatabase
    {
    public:
      MemoryDatabase(MemoryBackend& backend, Dialect dialect) :
        backend_(backend),
        dialect_(dialect),
        live_(std::make_shared<LiveObjects>())
      {
      }

      ~MemoryDatabase() override
      {
        backend_.Record("close");

        // Everything made on this connection has to be freed before it; otherwise a single
        // violation gives the three counts.
        if (live_->transactions != 0 || live_->statements != 0 || live_->results != 0)
        {
          backend_.RecordViolation("connection closed while " + std::to_string(live_->transactions) +
                                   " transactions, " + std::to_string(live_->statements) + " statements and " +
                                   std::to_string(live_->results) + " results are alive");
        }
      }

      Dialect GetDialect() const override
      {
        return dialect_;
      }

      IPrecompiledStatement* Compile(const Query& query) override
      {
        GenericFormatter formatter(dialect_);
        std::string sql;
        // Rendering comes first: if the formatter refuses the query, no number is used up and no
        // event is recorded.
        query.Format(sql, formatter);

        // The backend hands out the numbers, so they run on across connections, and a compilation
        // that is told to fail still uses one.
        const unsigned int number = backend_.NextStatementNumber();

        std::string event = "compile #" + std::to_string(number) + ": " + sql;
        // The first parameter opens the bracket and later ones follow a comma; without parameters,
        // neither bracket is written.
        for (size_t i = 0; i < formatter.GetParametersCount(); i++)
        {
          event += (i == 0 ? " [" : ", ") + formatter.GetParameterName(i) + ":" +
                   EnumerationToString(formatter.GetParameterType(i));
        }

        backend_.Record(event + (formatter.GetParametersCount() == 0 ? "" : "]"));
        backend_.ThrowIfFailing(MemoryCall_Compile);

        return new MemoryStatement(backend_, number, sql, formatter, live_);
      }

      ITransaction* CreateTransaction(TransactionType type) override
      {
        backend_.Record(std::string("begin ") + GetTransactionName(type));
        backend_.ThrowIfFailing(MemoryCall_CreateTransaction);

        if (type == TransactionType_Implicit)
        {
          return new MemoryImplicitTransaction(backend_, live_);
        }
        else
        {
          return new MemoryExplicitTransaction(backend_, type, live_);
        }
      }

    private:
      MemoryBackend& backend_;
      Dialect dialect_;
      std::shared_ptr<LiveObjects> live_;
    };


    class MemoryFactory : public IDatabaseFactory
    {
    public:
      explicit MemoryFactory(MemoryBackend& backend) :
        backend_(backend)
      {
      }

      IDatabase* Open() override
      {
        // Goes back to the backend, so the dialect, the scripted failures and the null setting are
        // those in force when the connection opens.
        return backend_.OpenDatabase();
      }

    private:
      MemoryBackend& backend_;
    };
  }


  MemoryValue MemoryInteger(int64_t value)
  {
    return std::make_shared<Integer64Value>(value);
  }


  MemoryValue MemoryText(const std::string& utf8)
  {
    return std::make_shared<Utf8StringValue>(utf8);
  }


  MemoryValue MemoryBinary(const std::string& bytes)
  {
    return std::make_shared<BinaryStringValue>(bytes);
  }


  MemoryValue MemoryNull()
  {
    return std::make_shared<NullValue>();
  }


  void MemoryBackend::Fail(MemoryCall call, Tolvane::ErrorCode code, unsigned int times)
  {
    // Replaces an earlier script for the same call, including failures not yet used; zero times
    // cancels it.
    failures_[call] = Failure{ code, false, times };
  }


  void MemoryBackend::FailWithForeignException(MemoryCall call)
  {
    // The code is a filler: ThrowIfFailing() looks at the foreign flag first and then does not
    // read it.
    failures_[call] = Failure{ Tolvane::ErrorCode_Success, true, 1 };
  }


  void MemoryBackend::ThrowIfFailing(MemoryCall call)
  {
    std::map<MemoryCall, Failure>::iterator found = failures_.find(call);
    if (found != failures_.end() && found->second.remaining > 0)
    {
      // Counted down before the throw. With times at 2, two calls fail and the third succeeds; the
      // used-up entry stays in the map without effect.
      found->second.remaining--;
      if (found->second.foreign)
      {
        throw std::runtime_error("foreign failure");
      }
      else
      {
        throw Tolvane::TolvaneException(found->second.code);
      }
    }
  }


  IDatabase* MemoryBackend::OpenDatabase()
  {
    Record("open");
    ThrowIfFailing(MemoryCall_Open);
    // A scripted failure wins over a null connection. A null connection leaves an "open" event but
    // no "close".
    return (openNull_ ? nullptr : new MemoryDatabase(*this, dialect_));
  }


  IDatabaseFactory* MemoryBackend::CreateFactory()
  {
    return new MemoryFactory(*this);
  }


  size_t MemoryBackend::CountEvents(const std::string& event) const
  {
    return std::count(events_.begin(), events_.end(), event);
  }


  const MemoryRows& MemoryBackend::GetRows(const std::string& sql) const
  {
    // Static, because a reference to it is returned. SQL without scripted rows thus gives an empty
    // result, not an error.
    static const MemoryRows NO_ROWS;
    std::map<std::string, MemoryRows>::const_iterator found = rows_.find(sql);
    return (found == rows_.end() ? NO_ROWS : found->second);
  }
}
