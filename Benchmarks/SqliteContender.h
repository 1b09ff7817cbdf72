// The SQLite file database through its own C API: statements prepared once,
// one explicit transaction per operation, with the journal mode found in the
// file and the synchronous setting given (the ODBC driver's, for a fair
// floor). Owns the connection and statements; one thread at a time.

#pragma once

#include "IContender.h"

#include <sqlite3.h>

#include <memory>
#include <string>

namespace TolvaneBenchmarks
{
  class SqliteContender : public INativeContender
  {
  public:
    SqliteContender(const std::string& path, const std::string& synchronous);

    void Create(const std::string& uuid, const void* content, size_t size) override;

    Buffer Read(const std::string& uuid) override;

    void Remove(const std::string& uuid) override;

    void ResetTable() override;

    void BulkLoad(const std::vector<std::string>& uuids, const void* content, size_t size) override;

  private:
    struct Closer
    {
      void operator()(sqlite3* database) const;
    };

    struct Finalizer
    {
      void operator()(sqlite3_stmt* statement) const;
    };

    using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

    void Execute(const std::string& sql);

    Statement Prepare(const std::string& sql);

    void Check(int code, const char* what) const;

    // Steps once and resets, so that no statement keeps the database locked
    void Run(const Statement& statement);

    void Insert(const std::string& uuid, const void* content, size_t size);

    void PrepareStatements();

    std::unique_ptr<sqlite3, Closer> database_;
    Statement begin_;
    Statement commit_;
    Statement insert_;
    Statement select_;
    Statement delete_;
  };
} // namespace TolvaneBenchmarks
