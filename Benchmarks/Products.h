// The database products of the benchmark, the connection-string options an
// administrator may choose for each, and where one product keeps the
// benchmark's table for one set of options: how the plug-in and the bare
// driver reach it (ODBC), and how the native API does. Value types.

#pragma once

#include "NativeContender.h"

#include <Product.h>

#include <memory>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  class OdbcContender;

  using TolvaneTestSupport::AllProducts;
  using TolvaneTestSupport::Product;
  using TolvaneTestSupport::ToString;

  // Lower case, for command lines and file names
  std::string ToKey(Product product);

  // Throws on an unknown key
  Product ParseProduct(const std::string& key);

  struct ConnectionOptions
  {
    std::string settings; // appended to the connection string; empty for the driver's defaults
    std::string meaning;  // what a committed file then survives, and what else changes
  };

  // The first entry is the driver's defaults
  const std::vector<ConnectionOptions>& OptionVariants(Product product);

  // The options recommended with a pool of connections: SQLite's readers go on beside a writer only in
  // its write-ahead log
  size_t PoolVariant(Product product);

  class ProductDatabase
  {
  public:
    // variant indexes OptionVariants(product); a server's database of another name than the benchmark's own
    // (or a SQLite file of another name) holds a table of another shape
    ProductDatabase(Product product,
                    const std::string& workDirectory,
                    size_t variant,
                    const std::string& database = "storage_benchmark");

    const ConnectionOptions& GetOptions() const;

    std::string OdbcConnectionString() const;

    // Drops whatever an earlier run left and creates the empty table
    void Recreate() const;

    // With the settings the driver's connection has, so that both do the same work
    std::unique_ptr<NativeContender> OpenNative(OdbcContender& driver) const;

    // What the connection ended up with, for the report
    std::string DescribeSettings(OdbcContender& driver) const;

  private:
    std::string SqlitePath() const;

    // synchronous matters to SQLite only
    std::unique_ptr<NativeContender> OpenNative(const std::string& synchronous) const;

    Product product_;
    std::string workDirectory_;
    size_t variant_;
    std::string database_;
  };
} // namespace TolvaneBenchmarks
