/*
 * Gives a test its own database and hides the differences between the products behind one set of
 * methods. The constructor creates the one holder that fits the product, and the methods switch on
 * the same product to reach it, so the other two holders stay null and must not be used. Queries
 * go to the product's command-line client through RunNative, and RunClient trims the answer so
 * that callers can parse or compare it.
 */
#include "TestDatabase.h"

#include <algorithm>
#include <stdexcept>

namespace TolvaneTestSupport
{
  namespace
  {
    std::string Trim(const std::string& s)
    {
      // Only the end is trimmed: line breaks between rows stay, as CountSessions counts them. Text
      // of nothing but blanks and breaks becomes empty.
      const size_t end = s.find_last_not_of("\r\n ");
      return end == std::string::npos ? std::string() : s.substr(0, end + 1);
    }
  } // namespace


  TestDatabase::TestDatabase(Product product) :
    product_(product)
  {
    // The holder's destructor removes the database or the directory when this object goes, so a
    // test needs no cleanup of its own.
    switch (product)
    {
      case Product::SQLite:
        directory_.reset(new TemporaryDirectory);
        break;
      case Product::PostgreSQL:
        postgresql_.reset(new ScopedPostgreSQLDatabase);
        break;
      case Product::MariaDB:
        mariadb_.reset(new ScopedMariaDBDatabase);
        break;
    }
  }


  std::string TestDatabase::GetConnectionString() const
  {
    switch (product_)
    {
      case Product::SQLite:
        return SQLiteConnectionString(GetName());
      case Product::PostgreSQL:
        return postgresql_->ConnectionString();
      default:
        return mariadb_->ConnectionString();
    }
  }


  std::string TestDatabase::GetName() const
  {
    switch (product_)
    {
      case Product::SQLite:
        // Only the directory exists at first; SQLite makes the file when a connection first writes
        // to it.
        return directory_->Path("storage.db");
      case Product::PostgreSQL:
        return postgresql_->Name();
      default:
        return mariadb_->Name();
    }
  }


  std::string TestDatabase::RunNative(const std::string& sql) const
  {
    switch (product_)
    {
      case Product::SQLite:
        return RunSqlite3(GetName(), sql);
      case Product::PostgreSQL:
        return RunPsql(postgresql_->Name(), sql);
      default:
        return RunMariaDB(mariadb_->Name(), sql);
    }
  }


  std::string TestDatabase::RunClient(const std::string& sql) const
  {
    return Trim(RunNative(sql));
  }


  const char* TestDatabase::GetBinaryType() const
  {
    switch (product_)
    {
      case Product::SQLite:
        return "BLOB";
      case Product::PostgreSQL:
        return "BYTEA";
      default:
        return "LONGBLOB";
    }
  }


  std::string TestDatabase::BinaryLiteral(const std::string& bytes) const
  {
    // PostgreSQL reads X'...' as a bit string, not as bytes, hence decode. The bytes "AB" become
    // decode('4142', 'hex') there and X'4142' elsewhere.
    return (product_ == Product::PostgreSQL ? "decode('" + UpperHex(bytes) + "', 'hex')" :
                                              "X'" + UpperHex(bytes) + "'");
  }


  std::string TestDatabase::GetContentColumnType() const
  {
    switch (product_)
    {
      case Product::SQLite:
        return RunClient("SELECT type FROM pragma_table_info('StorageArea') WHERE name = 'content';");
      case Product::PostgreSQL:
        // PostgreSQL folds unquoted names to lower case, so its catalogue knows the table as
        // storagearea. The type is put in upper case to match the spelling of GetBinaryType.
        return RunClient("SELECT upper(data_type) FROM information_schema.columns "
                         "WHERE table_name = 'storagearea' AND column_name = 'content';");
      default:
        // MariaDB's catalogue covers all databases of the server, so the query is narrowed to the
        // current one.
        return RunClient("SELECT upper(DATA_TYPE) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                         "AND TABLE_NAME = 'StorageArea' AND COLUMN_NAME = 'content';");
    }
  }


  std::string TestDatabase::GetContentMd5(const std::string& uuid) const
  {
    switch (product_)
    {
      case Product::SQLite:
        // The client has no MD5: the bytes come out as hex and are hashed here
        {
          const std::string hex = RunClient("SELECT hex(content) FROM StorageArea WHERE uuid = '" + uuid + "';");
          std::string bytes;
          // Each pair of digits is one byte: "4142" gives "AB". Empty content leaves no digits,
          // and the result is the MD5 of no bytes.
          for (size_t i = 0; i + 1 < hex.size(); i += 2)
          {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
          }
          return Md5(bytes);
        }
      case Product::PostgreSQL:
        return RunClient("SELECT md5(content) FROM StorageArea WHERE uuid = '" + uuid + "';");
      default:
        return RunClient("SELECT LOWER(MD5(content)) FROM StorageArea WHERE uuid = '" + uuid + "';");
    }
  }


  unsigned int TestDatabase::CountRows() const
  {
    // An answer that does not start with a number makes stoul throw instead of passing for a
    // count.
    return static_cast<unsigned int>(std::stoul(RunClient("SELECT COUNT(*) FROM StorageArea;")));
  }


  std::string TestDatabase::ListSessions() const
  {
    switch (product_)
    {
      case Product::PostgreSQL:
        // The backends of earlier psql clients may still be ending, and an
        // autovacuum worker may be visiting the database
        return RunClient("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                         "AND backend_type = 'client backend' AND pid <> pg_backend_pid() "
                         "AND application_name <> 'psql' ORDER BY pid;");
      case Product::MariaDB:
        // The client that asks is itself connected to this database, so its own connection is left
        // out.
        return RunClient("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                         "AND ID <> CONNECTION_ID() ORDER BY ID;");
      default:
        throw std::logic_error("An SQLite database has no sessions");
    }
  }


  unsigned int TestDatabase::CountSessions() const
  {
    const std::string sessions = ListSessions();
    // RunClient has removed the last line break, so there is one break fewer than there are
    // sessions: "12\n15" has one break and counts as 2. An empty list has to be told apart, or it
    // would count as 1.
    return (sessions.empty() ? 0 : static_cast<unsigned int>(std::count(sessions.begin(), sessions.end(), '\n') + 1));
  }


  // The server may end the session shortly after the command returns, so a count taken at once can
  // still include it.
  void TestDatabase::KillSession(const std::string& session) const
  {
    // The session is a number that the server itself listed
    RunClient(product_ == Product::PostgreSQL ? "SELECT pg_terminate_backend(" + session + ");" :
                                                "KILL CONNECTION " + session + ";");
  }


  std::string UpperHex(const std::string& bytes)
  {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, because a byte above 127 held in a signed char would give a negative index into
    // the digits. Byte 0xAF gives 'A', then 'F'.
    for (unsigned char c : bytes)
    {
      hex.push_back(digits[c >> 4]);
      hex.push_back(digits[c & 15]);
    }
    return hex;
  }


  std::string Md5(const std::string& bytes)
  {
    const ProcessResult result = RunProcess({ "md5sum" }, {}, bytes);
    if (result.exitCode != 0)
    {
      throw std::runtime_error("md5sum failed: " + result.standardError);
    }
    // md5sum prints 32 hex digits, then blanks and a name for its input; only the digits are kept.
    return result.standardOutput.substr(0, 32);
  }
} // namespace TolvaneTestSupport
