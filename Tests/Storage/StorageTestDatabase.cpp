/*
 * Gives tests a temporary database of one of three products, reachable both by an ODBC connection
 * string and by the product's own client. The constructor creates the one resource its product
 * needs, and the methods choose by the same product which resource to use and which SQL dialect to
 * speak. Queries pass through RunClient, which trims the output so that a single value can be
 * compared directly. The free functions turn bytes into hex, compute MD5 sums and write the
 * plug-in's configuration.
 */
#include "StorageTestDatabase.h"

#include <json/json.h>

#include <stdexcept>

namespace StorageTests
{
  namespace
  {
    // Cuts line ends and spaces at the end only: "5\r\n" becomes "5". Text made of nothing else
    // finds no last character and gives an empty string.
    std::string Trim(const std::string& s)
    {
      const size_t end = s.find_last_not_of("\r\n ");
      return end == std::string::npos ? std::string() : s.substr(0, end + 1);
    }
  }


  // MariaDB is the default case here and in the methods below, so a product added to the
  // enumeration needs its own case in each of them, or it would use mariadb_, which the
  // constructor sets for MariaDB alone.
  std::string ToString(Product product)
  {
    switch (product)
    {
      case Product::SQLite:
        return "SQLite";
      case Product::PostgreSQL:
        return "PostgreSQL";
      default:
        return "MariaDB";
    }
  }


  // Sets just the pointer that belongs to the product. The methods follow that pointer without a
  // check, relying on product_ to name the one that was set.
  StorageTestDatabase::StorageTestDatabase(Product product) :
    product_(product)
  {
    switch (product)
    {
      case Product::SQLite:
        directory_.reset(new TolvaneTestSupport::TemporaryDirectory);
        break;
      case Product::PostgreSQL:
        postgresql_.reset(new TolvaneTestSupport::ScopedPostgreSQLDatabase);
        break;
      case Product::MariaDB:
        mariadb_.reset(new TolvaneTestSupport::ScopedMariaDBDatabase);
        break;
    }
  }


  std::string StorageTestDatabase::GetConnectionString() const
  {
    switch (product_)
    {
      case Product::SQLite:
        return TolvaneTestSupport::SQLiteConnectionString(GetName());
      case Product::PostgreSQL:
        return postgresql_->ConnectionString();
      default:
        return mariadb_->ConnectionString();
    }
  }


  // For SQLite this is the path of the database file, which its client and its connection string
  // both take; for the servers it is the database name.
  std::string StorageTestDatabase::GetName() const
  {
    switch (product_)
    {
      case Product::SQLite:
        return directory_->Path("storage.db");
      case Product::PostgreSQL:
        return postgresql_->Name();
      default:
        return mariadb_->Name();
    }
  }


  std::string StorageTestDatabase::RunClient(const std::string& sql) const
  {
    switch (product_)
    {
      case Product::SQLite:
        return Trim(TolvaneTestSupport::RunSqlite3(GetName(), sql));
      case Product::PostgreSQL:
        return Trim(TolvaneTestSupport::RunPsql(postgresql_->Name(), sql));
      default:
        return Trim(TolvaneTestSupport::RunMariaDB(mariadb_->Name(), sql));
    }
  }


  // In PostgreSQL X'...' is a bit string and not a BYTEA, hence decode. The bytes 00 FF give
  // decode('00FF', 'hex') there and X'00FF' for the others.
  std::string StorageTestDatabase::BinaryLiteral(const std::string& bytes) const
  {
    return (product_ == Product::PostgreSQL ?
            "decode('" + UpperHex(bytes) + "', 'hex')" :
            "X'" + UpperHex(bytes) + "'");
  }


  std::string StorageTestDatabase::GetContentColumnType() const
  {
    switch (product_)
    {
      case Product::SQLite:
        return RunClient("SELECT type FROM pragma_table_info('StorageArea') WHERE name = 'content';");
      case Product::PostgreSQL:
        // PostgreSQL stores an unquoted StorageArea in lower case, and the catalog compares names
        // exactly.
        return RunClient("SELECT upper(data_type) FROM information_schema.columns "
                         "WHERE table_name = 'storagearea' AND column_name = 'content';");
      default:
        // The catalog lists the tables of all databases on the server, so DATABASE() limits the
        // answer to the current one.
        return RunClient("SELECT upper(DATA_TYPE) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                         "AND TABLE_NAME = 'StorageArea' AND COLUMN_NAME = 'content';");
    }
  }


  // The uuid is pasted into the statement as it is, so it must not contain a single quote.
  std::string StorageTestDatabase::GetContentMd5(const std::string& uuid) const
  {
    switch (product_)
    {
      case Product::SQLite:
        // The client has no MD5: the bytes come out as hex and are hashed here
      {
        const std::string hex = RunClient("SELECT hex(content) FROM StorageArea WHERE uuid = '" + uuid + "';");
        std::string bytes;
        // Two digits make a byte: "0AFF" gives 10 and then 255. Writing i + 1 < size, with no
        // subtraction, keeps empty content from wrapping round to a huge limit.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
        {
          bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return Md5(bytes);
      }
      case Product::PostgreSQL:
        return RunClient("SELECT md5(content) FROM StorageArea WHERE uuid = '" + uuid + "';");
      default:
        // LOWER gives the hex digits the lower case that md5sum prints, so sums from either source
        // compare equal.
        return RunClient("SELECT LOWER(MD5(content)) FROM StorageArea WHERE uuid = '" + uuid + "';");
    }
  }


  unsigned int StorageTestDatabase::CountRows() const
  {
    // stoul throws if the client printed no number, so a failed query cannot pass for a count of
    // 0.
    return static_cast<unsigned int>(std::stoul(RunClient("SELECT COUNT(*) FROM StorageArea;")));
  }


  std::string UpperHex(const std::string& bytes)
  {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, because a signed char of 0x80 or more would be negative and index outside the
    // digits. 0xAF gives 10 and 15, hence "AF".
    for (unsigned char c : bytes)
    {
      hex.push_back(digits[c >> 4]);
      hex.push_back(digits[c & 15]);
    }
    return hex;
  }


  std::string Md5(const std::string& bytes)
  {
    // The bytes go in by standard input, so zero bytes and line ends need no quoting.
    const TolvaneTestSupport::ProcessResult result = TolvaneTestSupport::RunProcess({ "md5sum" }, {}, bytes);
    if (result.exitCode != 0)
    {
      throw std::runtime_error("md5sum failed: " + result.standardError);
    }
    // md5sum prints 32 hex digits followed by a file name; only the digits are kept.
    return result.standardOutput.substr(0, 32);
  }


  // Built with the JSON library, so quotes and backslashes in a connection string are escaped.
  // EnableStorage is set because the storage area stays disabled without it.
  std::string MakeConfiguration(const std::string& connectionString,
                                unsigned int maxConnectionRetries,
                                unsigned int connectionRetryInterval)
  {
    Json::Value odbc(Json::objectValue);
    odbc["EnableStorage"] = true;
    odbc["StorageConnectionString"] = connectionString;
    odbc["MaxConnectionRetries"] = maxConnectionRetries;
    odbc["ConnectionRetryInterval"] = connectionRetryInterval;

    Json::Value root(Json::objectValue);
    root["Odbc"] = odbc;
    return Json::writeString(Json::StreamWriterBuilder(), root);
  }
}
