// An in-memory back-end for the tests of the database layer. It records every
// call that the layer makes, fails the calls it is told to fail, returns
// scripted rows, and notes any object that outlives the one it belongs to.
// Not thread-safe; the backend must outlive every object built on it.

#pragma once

#include <Framework/Common/IDatabaseFactory.h>

#include <Core/Enumerations.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TolvaneDatabases
{
  enum MemoryCall
  {
    MemoryCall_Open,
    MemoryCall_Compile,
    MemoryCall_CreateTransaction,
    MemoryCall_Commit,
    MemoryCall_Rollback,
    MemoryCall_Execute,
    MemoryCall_IsDone,
    MemoryCall_Next
  };

  typedef std::shared_ptr<const IValue> MemoryValue;
  typedef std::vector<std::vector<MemoryValue>> MemoryRows;

  MemoryValue MemoryInteger(int64_t value);

  MemoryValue MemoryText(const std::string& utf8);

  MemoryValue MemoryBinary(const std::string& bytes);

  MemoryValue MemoryNull();

  class MemoryBackend
  {
  public:
    explicit MemoryBackend(Dialect dialect = Dialect_PostgreSQL) :
      dialect_(dialect),
      compiledCount_(0)
    {
    }

    // Connections opened from now on report this dialect.
    void SetDialect(Dialect dialect)
    {
      dialect_ = dialect;
    }

    // The next `times` calls of `call` throw a TolvaneException with `code`.
    void Fail(MemoryCall call, Tolvane::ErrorCode code, unsigned int times = 1);

    // The next call of `call` throws an exception that is no TolvaneException.
    void FailWithForeignException(MemoryCall call);

    // Opened connections return null instead of a connection.
    void OpenNullConnections()
    {
      openNull_ = true;
    }

    // The rows that executing the statement rendered as `sql` returns.
    void SetRows(const std::string& sql, const MemoryRows& rows)
    {
      rows_[sql] = rows;
    }

    // One attempt to open a connection, as a factory makes it.
    IDatabase* OpenDatabase();

    // A plain factory without retries; owned by the caller.
    IDatabaseFactory* CreateFactory();

    // One text per call, in order: "open", "compile #1: SQL [name:Type, ...]",
    // "begin ReadWrite", "execute #1 (name=value, ...)", "free result", ...
    const std::vector<std::string>& GetEvents() const
    {
      return events_;
    }

    void ClearEvents()
    {
      events_.clear();
    }

    size_t CountEvents(const std::string& event) const;

    // Objects destroyed after the object they belong to.
    const std::vector<std::string>& GetViolations() const
    {
      return violations_;
    }

    // For the memory objects
    void Record(const std::string& event)
    {
      events_.push_back(event);
    }

    void RecordViolation(const std::string& violation)
    {
      violations_.push_back(violation);
    }

    void ThrowIfFailing(MemoryCall call);

    unsigned int NextStatementNumber()
    {
      return ++compiledCount_;
    }

    const MemoryRows& GetRows(const std::string& sql) const;

  private:
    struct Failure
    {
      Tolvane::ErrorCode code;
      bool foreign;
      unsigned int remaining;
    };

    Dialect dialect_;
    bool openNull_ = false;
    unsigned int compiledCount_;
    std::map<MemoryCall, Failure> failures_;
    std::map<std::string, MemoryRows> rows_;
    std::vector<std::string> events_;
    std::vector<std::string> violations_;
  };
}
