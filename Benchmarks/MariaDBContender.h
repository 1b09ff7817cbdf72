// MariaDB through Connector/C with server-side prepared statements, whose
// binary protocol sends and receives the content as raw bytes; autocommit off,
// a commit per operation on a serializable session. Owns the connection and
// statements; one thread at a time.

#pragma once

#include "NativeContender.h"

#include <mysql.h>

#include <memory>
#include <string>

namespace TolvaneBenchmarks
{
  struct MariaDBServer
  {
    std::string host;
    unsigned int port = 0;
    std::string user;
    std::string password;
    std::string database;
  };

  class MariaDBContender : public NativeContender
  {
  public:
    explicit MariaDBContender(const MariaDBServer& server);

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
    using Statement = NativeHandle<MYSQL_STMT, mysql_stmt_close>;

    void Check(bool succeeded, const std::string& what) const;

    void Check(const Statement& statement, int code, const std::string& what) const;

    void Execute(const std::string& sql);

    Statement Prepare(const std::string& sql);

    void PrepareStatements();

    // The uuid first, then the content when there is one, then the type
    void Bind(const Statement& statement, const std::string& uuid, const void* content, size_t size);

    NativeHandle<MYSQL, mysql_close> connection_;
    Statement insert_;
    Statement select_;
    Statement delete_;
  };
} // namespace TolvaneBenchmarks
