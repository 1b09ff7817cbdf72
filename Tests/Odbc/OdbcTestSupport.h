// What the ODBC suites share: a fresh database of each real product with its
// own client for checking, log capture, and short ways to run SQL through the
// library. One test thread; every object lives within one test.

#pragma once

#include <Core/Logging.h>
#include <Framework/Common/IValue.h>
#include <Framework/Odbc/OdbcDatabase.h>
#include <Framework/Odbc/OdbcPreparedStatement.h>

#include <TestServers.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace OdbcTests
{
  enum Product
  {
    Product_SQLite,
    Product_PostgreSQL,
    Product_MariaDB
  };

  const char* GetProductName(Product product);

  // For the names of parameterised tests.
  std::string PrintProduct(const testing::TestParamInfo<Product>& info);

  const std::vector<Product>& GetAllProducts();

  // A database of its own for one test, dropped (or deleted) at its end.
  class TestDatabase
  {
  public:
    explicit TestDatabase(Product product);

    Product GetProduct() const
    {
      return product_;
    }

    const std::string& GetName() const
    {
      return name_;
    }

    const std::string& GetConnectionString() const
    {
      return connectionString_;
    }

    // The column type that holds file contents.
    const char* GetBinaryType() const;

    // The product's own client, bypassing the library.
    std::string RunNative(const std::string& sql) const;

  private:
    Product                                                    product_;
    std::unique_ptr<TolvaneTestSupport::TemporaryDirectory>     directory_;
    std::unique_ptr<TolvaneTestSupport::ScopedPostgreSQLDatabase>  postgresql_;
    std::unique_ptr<TolvaneTestSupport::ScopedMariaDBDatabase>  mariadb_;
    std::string                                                name_;
    std::string                                                connectionString_;
  };

  // Collects the log entries, INFO included, while it exists.
  class LogCapture : public Tolvane::Logging::ILogOutput
  {
  public:
    LogCapture();

    ~LogCapture() override;

    void Write(Tolvane::Logging::LogLevel level,
               const std::string& message) override;

    bool Contains(Tolvane::Logging::LogLevel level,
                  const std::string& message) const;

    // The first entry of the level that begins with the prefix; empty if none.
    std::string FindFirst(Tolvane::Logging::LogLevel level,
                          const std::string& prefix) const;

    // Every entry with its level, one per line.
    std::string GetText() const;

    void Clear()
    {
      entries_.clear();
    }

  private:
    std::vector<std::pair<Tolvane::Logging::LogLevel, std::string>>  entries_;
  };

  // A loopback port on which nothing listens.
  unsigned int GetClosedLoopbackPort();

  // Compiles the SQL with the declared parameter types.
  std::unique_ptr<TolvaneDatabases::OdbcPreparedStatement> Prepare(
    TolvaneDatabases::OdbcDatabase& database,
    const std::string& sql,
    const std::map<std::string, TolvaneDatabases::ValueType>& types = {});

  // Runs a statement without parameters in an implicit transaction.
  void ExecuteImplicitly(TolvaneDatabases::OdbcDatabase& database,
                         const std::string& sql);

  // The first field of the first row of a statement without parameters.
  std::unique_ptr<TolvaneDatabases::IValue> ReadFirstField(TolvaneDatabases::OdbcDatabase& database,
                                                          const std::string& sql);

  // The content of a text or binary value; throws on another type.
  const std::string& GetContent(const TolvaneDatabases::IValue& value);

  int64_t GetInteger(const TolvaneDatabases::IValue& value);

  // Bytes 0..255 in a pattern that does not repeat at 1 MiB boundaries.
  std::string MakeBinary(size_t size);

  // Printable ASCII, same property.
  std::string MakeText(size_t size);
}
