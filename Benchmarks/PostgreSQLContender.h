// PostgreSQL through libpq with binary parameters and binary results:
// statements prepared once, BEGIN and COMMIT around each operation on a
// serializable session. Owns the connection; one thread at a time.

#pragma once

#include "NativeContender.h"

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>

namespace TolvaneBenchmarks
{
  class PostgreSQLContender : public NativeContender
  {
  public:
    // libpq connection keywords and their values
    explicit PostgreSQLContender(const std::map<std::string, std::string>& parameters);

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
    using Result = NativeHandle<PGresult, PQclear>;

    // Throws unless the result has the expected status
    Result Check(PGresult* result, ExecStatusType expected, const std::string& what) const;

    void Execute(const std::string& sql);

    void PrepareStatements();

    Result Run(const char* name, ExecStatusType expected, const std::string& uuid, const void* content, size_t size);

    NativeHandle<PGconn, PQfinish> connection_;
  };
} // namespace TolvaneBenchmarks
