// The ODBC driver driven by the shortest loop that does the plug-in's work:
// one connection, serializable, autocommit off, the three statements prepared
// once, a commit per operation, contents read in 1 MiB pieces straight into
// the caller's buffer; a range through the statement the caller gives. Owns
// its handles; one thread at a time.

#pragma once

#include "IContender.h"

#include <sql.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  class OdbcContender : public IContender
  {
  public:
    explicit OdbcContender(const std::string& connectionString);

    void Create(const std::string& uuid, const void* content, size_t size) override;

    Buffer Read(const std::string& uuid) override;

    void Remove(const std::string& uuid) override;

    // length bytes from the 0-based start through sql, whose columns are the file's length and the
    // slice, and whose markers take the named values in order: "uuid", "type", "start" (1-based),
    // "length". Prepared on the first call; throws when the range ends past the end of the file.
    Buffer ReadRange(const std::string& sql,
                     const std::vector<std::string>& parameters,
                     const std::string& uuid,
                     uint64_t start,
                     uint64_t length);

    // Where ReadColumn puts what the driver hands out
    class IColumnSink
    {
    public:
      virtual ~IColumnSink() = default;

      // Room for the next size bytes; total is the length still to come when the driver told it, else SQL_NO_TOTAL
      virtual char* Room(size_t size, SQLLEN total) = 0;

      // The driver wrote size bytes (a text's terminator left out) where Room pointed
      virtual void Filled(size_t size) = 0;
    };

    // The second column of sql (markers and first column as ReadRange's) fetched as cType: in pieces of
    // piece bytes (and the terminator bytes that the driver adds to each), or for piece 0 as a zero-length call
    // that tells the length, then one call.
    void ReadColumn(const std::string& sql,
                    const std::vector<std::string>& parameters,
                    const std::string& uuid,
                    uint64_t start,
                    uint64_t length,
                    SQLSMALLINT cType,
                    SQLLEN terminator,
                    size_t piece,
                    IColumnSink& sink);

    // First column of the first row, e.g. a setting the driver chose.
    std::string QueryText(const std::string& sql);

  private:
    // A failure the server asks the client to repeat (SQLSTATE 40001)
    class Conflict : public std::runtime_error
    {
    public:
      using std::runtime_error::runtime_error;
    };

    // One ODBC handle, freed when destroyed
    class Handle
    {
    public:
      Handle(SQLSMALLINT type, SQLHANDLE parent);
      ~Handle();
      Handle(const Handle&) = delete;
      Handle& operator=(const Handle&) = delete;

      SQLHANDLE Get() const
      {
        return handle_;
      }

      // Throws with the handle's diagnostics unless the call succeeded
      void Check(SQLRETURN code, const std::string& what) const;

    private:
      SQLSMALLINT type_;
      SQLHANDLE handle_;
    };

    // The environment handle, set to ODBC 3
    class Environment
    {
    public:
      Environment();

      const Handle& GetHandle() const
      {
        return handle_;
      }

    private:
      Handle handle_;
    };

    // The connection handle, disconnected before it is freed
    class Connection
    {
    public:
      Connection(const Environment& environment, const std::string& connectionString);
      ~Connection();
      Connection(const Connection&) = delete;
      Connection& operator=(const Connection&) = delete;

      const Handle& GetHandle() const
      {
        return handle_;
      }

    private:
      Handle handle_;
    };

    std::unique_ptr<Handle> Prepare(const std::string& sql);

    void BindUuid(const Handle& statement, SQLUSMALLINT number, const std::string& uuid);

    void BindType(const Handle& statement, SQLUSMALLINT number);

    void Execute(const Handle& statement);

    // The content bound at execution, in pieces: SQLParamData's answer
    SQLRETURN SendContent(const Handle& statement);

    void ReadContent(const Handle& statement, Buffer& target, SQLUSMALLINT column = 1);

    void BindInteger(const Handle& statement, SQLUSMALLINT number, SQLBIGINT& value);

    // Prepared once per text; executed, its first row fetched and its first column (a length) checked
    const Handle& ExecuteRange(const std::string& sql,
                               const std::vector<std::string>& parameters,
                               const std::string& uuid,
                               uint64_t start,
                               uint64_t length);

    // The first row of an executed select, or an error naming uuid
    void FetchRow(const Handle& statement, const std::string& uuid);

    void Commit();

    void ExecuteAndCommit(const Handle& statement);

    Environment environment_;
    Connection connection_;
    std::unique_ptr<Handle> insert_;
    std::unique_ptr<Handle> select_;
    std::unique_ptr<Handle> delete_;
    std::map<std::string, std::unique_ptr<Handle>> ranges_; // by their text
    SQLBIGINT type_;                                        // bound by address
    SQLLEN contentLength_;
    bool sendsContentAtExecution_; // as the plug-in does on MariaDB and MySQL
    const char* content_;          // of the create in progress, sent at execution
    size_t contentSize_;
    SQLBIGINT rangeStart_; // bound by address, as the two below
    SQLBIGINT rangeLength_;
  };
} // namespace TolvaneBenchmarks
