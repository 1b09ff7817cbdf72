// A fresh database of one product for one test, dropped (or deleted) at its
// end, reachable both through a connection string and through the product's
// own client.

#pragma once

#include "Product.h"
#include "TestServers.h"

#include <memory>
#include <string>

namespace TolvaneTestSupport
{
  class TestDatabase
  {
  public:
    explicit TestDatabase(Product product);

    Product GetProduct() const
    {
      return product_;
    }

    std::string GetConnectionString() const;

    // The database's name on its server; the file's path for SQLite.
    std::string GetName() const;

    // Runs SQL through the product's own client and returns what it printed.
    std::string RunNative(const std::string& sql) const;

    // The same without its trailing line breaks and blanks; one line per row.
    std::string RunClient(const std::string& sql) const;

    // The column type that a test's table of file contents is created with.
    const char* GetBinaryType() const;

    // The SQL literal of some bytes, in the product's syntax.
    std::string BinaryLiteral(const std::string& bytes) const;

    // The column type of StorageArea.content as the catalogue names it.
    std::string GetContentColumnType() const;

    // The MD5 of the stored content, computed by the product.
    std::string GetContentMd5(const std::string& uuid) const;

    unsigned int CountRows() const;

    // The server's sessions on this database, other than the client's own;
    // one per line (not for SQLite, which has no server).
    std::string ListSessions() const;

    unsigned int CountSessions() const;

    // Ends one of those sessions from the server's side.
    void KillSession(const std::string& session) const;

  private:
    Product product_;
    std::unique_ptr<TemporaryDirectory> directory_;
    std::unique_ptr<ScopedPostgreSQLDatabase> postgresql_;
    std::unique_ptr<ScopedMariaDBDatabase> mariadb_;
  };

  // As the products' hex() functions write it.
  std::string UpperHex(const std::string& bytes);

  std::string Md5(const std::string& bytes);
} // namespace TolvaneTestSupport
