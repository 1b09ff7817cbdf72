// The SQLite file database through its own C API: statements prepared once,
// one explicit transaction per operation, with the journal mode found in the
// file and the synchronous setting given (the ODBC driver's, for a fair
// floor). Owns the connection and statements; one thread at a time.

#pragma once

#include "NativeContender.h"

#include <sqlite3.h>

#include <memory>
#include <string>

namespace TolvaneBenchmarks
{
  class SqliteContender : public NativeContender
  {
  public:
    SqliteContender(const std::string& path, const std::string& synchronous);

    Buffer Read(const std::string& uuid) override;

    void Remove(const std::string& uuid) override;

    void ResetTable() override;

  protected:
    void Begin() override;

    void Insert(const std::string& uuid, const void* content, size_t size) override;

    void Commit() override;

    void Rollback() noexcept override;

    void Analyze() override;

  private:
    using Statement = NativeHandle<sqlite3_stmt, sqlite3_finalize>;

    void Execute(const std::string& sql);

    Statement Prepare(const std::string& sql);

    void Check(int code, const char* what) const;

    // Steps once and resets, so that no statement keeps the database locked
    void Run(const Statement& statement);

    void PrepareStatements();

    NativeHandle<sqlite3, sqlite3_close_v2> database_;
    Statement begin_;
    Statement commit_;
    Statement insert_;
    Statement select_;
    Statement delete_;
  };
} // namespace TolvaneBenchmarks
