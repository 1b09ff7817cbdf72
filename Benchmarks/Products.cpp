/*
 * Maps each database product to its key, its connection option variants and the ways to reach its
 * table. A ProductDatabase fixes one product, one variant and one database name, and derives from
 * them the SQLite path, the ODBC connection string and the native connection. Recreate has to run
 * before the table is first used, since it empties the storage and creates the table through a
 * native connection. The native side for SQLite takes its synchronous setting from an open driver
 * connection, so the driver is opened before it.
 */
#include "Products.h"

#include "MariaDBContender.h"
#include "OdbcContender.h"
#include "PostgreSQLContender.h"
#include "SqliteContender.h"

#include <TestServers.h>

#include <filesystem>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  namespace
  {
    std::string Server(const std::string& key)
    {
      return TolvaneTestSupport::TestServers::Get().Value(key);
    }
  } // namespace


  std::string ToKey(Product product)
  {
    switch (product)
    {
      case Product::SQLite:
        return "sqlite";
      case Product::PostgreSQL:
        return "postgresql";
      case Product::MariaDB:
        return "mariadb";
    }
    throw std::logic_error("Unknown product");
  }


  Product ParseProduct(const std::string& key)
  {
    // Searches by ToKey, so that the keys are spelled in one place. The match is exact: "sqlite"
    // is found, "SQLite" throws.
    for (Product product : AllProducts())
    {
      if (ToKey(product) == key)
      {
        return product;
      }
    }
    throw std::invalid_argument("Unknown product " + key + " (sqlite, postgresql or mariadb)");
  }


  const std::vector<ConnectionOptions>& OptionVariants(Product product)
  {
    // The position of an entry is its variant number, which also goes into the SQLite file name,
    // and PoolVariant finds an entry by its exact settings text. Reordering or rewording entries
    // therefore affects both. The lists are static because callers keep references into them.
    static const std::vector<ConnectionOptions> sqlite = {
      { "",
        "rollback journal, synchronous NORMAL: a commit survives a crash of the process; a power loss at the wrong moment can corrupt the file" },
      { "JournalMode=WAL;SyncPragma=FULL", "write-ahead log, synchronous FULL: a commit survives a power loss" },
      { "JournalMode=WAL",
        "write-ahead log, synchronous NORMAL: a commit survives a crash of the process only; a power loss or system crash can undo the last commits (the file stays consistent)" }
    };
    static const std::vector<ConnectionOptions> postgresql = {
      { "", "server-side prepared statements, whole results" },
      { "UseServerSidePrepare=0", "the driver writes the parameters into the SQL text; durability unchanged" },
      { "UseDeclareFetch=1;Fetch=100", "results read through a cursor, 100 rows a fetch; durability unchanged" }
    };
    static const std::vector<ConnectionOptions> mariadb = {
      { "", "connection character set utf8mb4, results buffered whole by the driver" },
      { "CHARSET=latin1",
        "connection character set latin1: the ASCII uuid and the binary content are stored alike; durability unchanged" },
      { "OPTION=1048576", "results streamed, not buffered whole by the driver; durability unchanged" }
    };
    switch (product)
    {
      case Product::SQLite:
        return sqlite;
      case Product::PostgreSQL:
        return postgresql;
      case Product::MariaDB:
        return mariadb;
    }
    throw std::logic_error("Unknown product");
  }


  size_t PoolVariant(Product product)
  {
    // This text must equal a settings entry above to the letter, or the search ends in the
    // exception. SQLite gives variant 1, the servers variant 0.
    const std::string recommended = (product == Product::SQLite ? "JournalMode=WAL;SyncPragma=FULL" : "");
    const std::vector<ConnectionOptions>& variants = OptionVariants(product);
    for (size_t variant = 0; variant < variants.size(); variant++)
    {
      if (variants[variant].settings == recommended)
      {
        return variant;
      }
    }
    throw std::logic_error("No option variant " + recommended);
  }


  ProductDatabase::ProductDatabase(Product product,
                                   const std::string& workDirectory,
                                   size_t variant,
                                   const std::string& database) :
    product_(product),
    workDirectory_(workDirectory),
    variant_(variant),
    database_(database)
  {
    // GetOptions indexes the list without a check of its own and relies on this one. With three
    // entries, variants 0 to 2 pass.
    if (variant >= OptionVariants(product).size())
    {
      throw std::invalid_argument("No option variant " + std::to_string(variant) + " for " + ToString(product));
    }
  }


  const ConnectionOptions& ProductDatabase::GetOptions() const
  {
    return OptionVariants(product_)[variant_];
  }


  // A SQLite journal mode stays with the file: each set of options has a file of its own
  std::string ProductDatabase::SqlitePath() const
  {
    // For example, variant 1 of the default database in directory work gives
    // work/storage_benchmark-sqlite-1.db.
    return workDirectory_ + "/" + database_ + "-sqlite-" + std::to_string(variant_) + ".db";
  }


  std::string ProductDatabase::OdbcConnectionString() const
  {
    std::string connectionString;
    switch (product_)
    {
      case Product::SQLite:
        connectionString = TolvaneTestSupport::SQLiteConnectionString(SqlitePath());
        break;
      case Product::PostgreSQL:
        connectionString = TolvaneTestSupport::PostgreSQLConnectionString(database_);
        break;
      case Product::MariaDB:
        connectionString = TolvaneTestSupport::MariaDBConnectionString(database_);
        break;
    }
    const std::string& settings = GetOptions().settings;
    // The variant's settings go last, after a semicolon: PostgreSQL's variant 1 ends in
    // ";UseServerSidePrepare=0". Empty settings leave the string as it was.
    return settings.empty() ? connectionString : connectionString + ";" + settings;
  }


  void ProductDatabase::Recreate() const
  {
    switch (product_)
    {
      case Product::SQLite:
        // The side files go with the database, since SQLite could otherwise apply a leftover
        // journal or log to the new file. Removing a file that does not exist is no error.
        for (const char* suffix : { "", "-journal", "-wal", "-shm" })
        {
          std::filesystem::remove(SqlitePath() + suffix);
        }
        // SQLite creates a missing file but not a missing directory, so this precedes the opening
        // below.
        std::filesystem::create_directories(workDirectory_);
        break;
      case Product::PostgreSQL:
        TolvaneTestSupport::DropPostgreSQLDatabase(database_);
        TolvaneTestSupport::CreatePostgreSQLDatabase(database_);
        break;
      case Product::MariaDB:
        TolvaneTestSupport::DropMariaDBDatabase(database_);
        TolvaneTestSupport::CreateMariaDBDatabase(database_);
        break;
    }
    // The literal selects the overload that takes a string. The temporary contender closes its
    // connection at the end of this statement, and the server products ignore the value.
    OpenNative("FULL")->ResetTable();
  }


  std::unique_ptr<NativeContender> ProductDatabase::OpenNative(OdbcContender& driver) const
  {
    return OpenNative(product_ == Product::SQLite ? driver.QueryText("PRAGMA synchronous") : "");
  }


  std::unique_ptr<NativeContender> ProductDatabase::OpenNative(const std::string& synchronous) const
  {
    switch (product_)
    {
      case Product::SQLite:
        return std::make_unique<SqliteContender>(SqlitePath(), synchronous);
      case Product::PostgreSQL:
        // The keys are libpq's own connection keywords and reach it unchanged, so their spelling
        // matters.
        return std::make_unique<PostgreSQLContender>(
            std::map<std::string, std::string>{ { "host", Server("PG_HOST") },
                                                { "port", Server("PG_PORT") },
                                                { "user", Server("PG_USER") },
                                                { "password", Server("PG_PASSWORD") },
                                                { "dbname", database_ } });
      case Product::MariaDB:
        return std::make_unique<MariaDBContender>(
            MariaDBServer{ Server("MARIADB_HOST"), static_cast<unsigned int>(std::stoul(Server("MARIADB_PORT"))),
                           Server("MARIADB_USER"), Server("MARIADB_PASSWORD"), database_ });
    }
    throw std::logic_error("Unknown product");
  }


  std::string ProductDatabase::DescribeSettings(OdbcContender& driver) const
  {
    // Asked over the driver's own connection, because several of these values belong to the
    // session: the answer is what is in force there, not what the connection string requested.
    switch (product_)
    {
      case Product::SQLite:
        return "journal_mode=" + driver.QueryText("PRAGMA journal_mode") +
               ", synchronous=" + driver.QueryText("PRAGMA synchronous") + " (0 OFF, 1 NORMAL, 2 FULL)";
      case Product::PostgreSQL:
        return "server fsync=" + driver.QueryText("SHOW fsync") +
               ", synchronous_commit=" + driver.QueryText("SHOW synchronous_commit");
      case Product::MariaDB:
        return "character_set_connection=" + driver.QueryText("SELECT @@character_set_connection") +
               ", innodb_flush_log_at_trx_commit=" + driver.QueryText("SELECT @@innodb_flush_log_at_trx_commit");
    }
    throw std::logic_error("Unknown product");
  }
} // namespace TolvaneBenchmarks
