// A fresh database of one product for one test, reachable both through the
// plug-in's connection string and through the product's own client.

#pragma once

#include <TestServers.h>

#include <memory>
#include <string>

namespace StorageTests
{
  enum class Product
  {
    SQLite,
    PostgreSQL,
    MariaDB
  };

  std::string ToString(Product product);

  class StorageTestDatabase
  {
  public:
    explicit StorageTestDatabase(Product product);

    Product GetProduct() const
    {
      return product_;
    }

    std::string GetConnectionString() const;

    // The database's name on its server; the file's path for SQLite.
    std::string GetName() const;

    // Runs SQL through the product's own client; one line per row.
    std::string RunClient(const std::string& sql) const;

    // The SQL literal of some bytes, in the product's syntax.
    std::string BinaryLiteral(const std::string& bytes) const;

    // The column type of StorageArea.content as the catalogue names it.
    std::string GetContentColumnType() const;

    // The MD5 of the stored content, computed by the product.
    std::string GetContentMd5(const std::string& uuid) const;

    unsigned int CountRows() const;

  private:
    Product                                                     product_;
    std::unique_ptr<TolvaneTestSupport::TemporaryDirectory>     directory_;
    std::unique_ptr<TolvaneTestSupport::ScopedPostgreSQLDatabase>  postgresql_;
    std::unique_ptr<TolvaneTestSupport::ScopedMariaDBDatabase>  mariadb_;
  };

  // As the products' hex() functions write it.
  std::string UpperHex(const std::string& bytes);

  std::string Md5(const std::string& bytes);

  // The host configuration of an enabled ODBC storage area.
  std::string MakeConfiguration(const std::string& connectionString,
                                unsigned int maxConnectionRetries = 10,
                                unsigned int connectionRetryInterval = 5);
}
