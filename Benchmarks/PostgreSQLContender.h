// PostgreSQL through libpq with binary parameters and binary results:
// statements prepared once, BEGIN and COMMIT around each operation on a
// serializable session. Owns the connection; one thread at a time.

#pragma once

#include "IContender.h"

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>

namespace TolvaneBenchmarks
{
  class PostgreSQLContender : public INativeContender
  {
  public:
    // libpq connection keywords and their values
    explicit PostgreSQLContender(const std::map<std::string, std::string>& parameters);

    void Create(const std::string& uuid, const void* content, size_t size) override;

    Buffer Read(const std::string& uuid) override;

    void Remove(const std::string& uuid) override;

    void ResetTable() override;

    void BulkLoad(const std::vector<std::string>& uuids, const void* content, size_t size) override;

  private:
    struct Finisher
    {
      void operator()(PGconn* connection) const;
    };

    struct Clearer
    {
      void operator()(PGresult* result) const;
    };

    using Result = std::unique_ptr<PGresult, Clearer>;

    // Throws unless the result has the expected status
    Result Check(PGresult* result, ExecStatusType expected, const std::string& what) const;

    void Execute(const std::string& sql);

    void PrepareStatements();

    Result Run(const char* name, ExecStatusType expected, const std::string& uuid, const void* content, size_t size);

    std::unique_ptr<PGconn, Finisher> connection_;
  };
} // namespace TolvaneBenchmarks
