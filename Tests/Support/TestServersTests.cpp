// The test servers and drivers answer, through ODBC and through each
// product's own client, on the same data: a broken set-up fails here first.

#include "TestDatabase.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace TolvaneTestSupport;

namespace
{
  // Joins the handle's diagnostic records, one line each with the SQLSTATE and the message.
  // Records are numbered from 1, and the first call that does not return SQL_SUCCESS ends the
  // loop, so a handle without diagnostics gives an empty string.
  std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
  {
    std::string text;
    SQLCHAR state[6], message[1024];
    SQLINTEGER native;
    SQLSMALLINT length;
    for (SQLSMALLINT i = 1;
         SQLGetDiagRec(type, handle, i, state, &native, message, sizeof(message), &length) == SQL_SUCCESS; i++)
    {
      text += std::string(reinterpret_cast<char*>(state)) + ": " + reinterpret_cast<char*>(message) + "\n";
    }
    return text;
  }

  // One ODBC connection, freed with its environment when it goes out of scope.
  class OdbcConnection
  {
  public:
    // ODBC fixes the order: the environment must declare its version before a connection handle
    // can be allocated from it. The || chain stops at the first call that fails.
    explicit OdbcConnection(const std::string& connectionString)
    {
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_)) ||
          !SQL_SUCCEEDED(
              SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
          !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_)))
      {
        throw std::runtime_error("Cannot allocate the ODBC handles");
      }
      SQLCHAR completed[2048];
      SQLSMALLINT length;
      // SQLDriverConnect takes a non-const buffer, so it gets a copy.
      std::string input(connectionString);
      if (!SQL_SUCCEEDED(SQLDriverConnect(connection_, nullptr, reinterpret_cast<SQLCHAR*>(input.data()), SQL_NTS,
                                          completed, sizeof(completed), &length, SQL_DRIVER_NOPROMPT)))
      {
        // The diagnostics name the driver and the server, never the password.
        throw std::runtime_error("SQLDriverConnect failed:\n" + Diagnostics(SQL_HANDLE_DBC, connection_));
      }
      connected_ = true;
    }

    // Releases in the reverse order of creation: a connection must be disconnected before its
    // handle is freed, and the environment can only go once it has no connection handle left.
    ~OdbcConnection()
    {
      if (connected_)
      {
        SQLDisconnect(connection_);
      }
      if (connection_ != SQL_NULL_HDBC)
      {
        SQLFreeHandle(SQL_HANDLE_DBC, connection_);
      }
      if (environment_ != SQL_NULL_HENV)
      {
        SQLFreeHandle(SQL_HANDLE_ENV, environment_);
      }
    }

    std::string DbmsName()
    {
      SQLCHAR name[256];
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(SQLGetInfo(connection_, SQL_DBMS_NAME, name, sizeof(name), &length)))
      {
        throw std::runtime_error("SQLGetInfo(SQL_DBMS_NAME) failed:\n" + Diagnostics(SQL_HANDLE_DBC, connection_));
      }
      return std::string(reinterpret_cast<char*>(name), length);
    }

    // Runs one statement and discards any result set. No transaction is begun, so under ODBC's
    // default autocommit a change is visible to other clients once this returns.
    void Execute(const std::string& sql)
    {
      SQLHSTMT statement;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement)))
      {
        throw std::runtime_error("Cannot allocate an ODBC statement:\n" + Diagnostics(SQL_HANDLE_DBC, connection_));
      }
      std::string text(sql);
      SQLRETURN code = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
      // Read before the handle is freed, since the diagnostics go with it.
      std::string diagnostics = Diagnostics(SQL_HANDLE_STMT, statement);
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
      if (!SQL_SUCCEEDED(code))
      {
        throw std::runtime_error("SQLExecDirect(" + sql + ") failed:\n" + diagnostics);
      }
    }

  private:
    SQLHENV environment_ = SQL_NULL_HENV;
    SQLHDBC connection_ = SQL_NULL_HDBC;
    bool connected_ = false;
  };

  // Asked of the server (or the file system) rather than of the database's own object.
  bool Exists(const TestDatabase& database)
  {
    switch (database.GetProduct())
    {
      case Product::PostgreSQL:
        // count(*) yields a row either way, so the client prints 1 or 0 and a line end; the
        // comparison covers the whole output.
        return RunPsql("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + database.GetName() + "'") ==
               "1\n";
      case Product::MariaDB:
        return RunMariaDB("", "SELECT count(*) FROM information_schema.schemata WHERE schema_name = '" +
                                  database.GetName() + "'") == "1\n";
      default:
        return std::filesystem::exists(database.GetName());
    }
  }

  // Removes the database by name, without going through the TestDatabase object, which still
  // exists afterwards.
  void Drop(const TestDatabase& database)
  {
    switch (database.GetProduct())
    {
      case Product::PostgreSQL:
        DropPostgreSQLDatabase(database.GetName());
        break;
      case Product::MariaDB:
        DropMariaDBDatabase(database.GetName());
        break;
      default:
        std::filesystem::remove(database.GetName());
    }
  }

  // Adds nothing to the gtest base; it carries the product, so that each TEST_P below runs once
  // per value of AllProducts().
  class EachProduct : public ::testing::TestWithParam<Product>
  {
  };
} // namespace

TEST_P(EachProduct, OdbcAndTheProductsClientSeeTheSameData)
{
  TestDatabase database(GetParam());
  {
    // The inner scope closes this connection before the product's client opens the database.
    OdbcConnection connection(database.GetConnectionString());
    // ToString must equal the driver's own DBMS name, which shows that the connection string
    // reached the intended product.
    EXPECT_EQ(ToString(GetParam()), connection.DbmsName());
    connection.Execute("CREATE TABLE probe (word VARCHAR(20))");
    connection.Execute("INSERT INTO probe VALUES ('through odbc')");
  }
  database.RunNative("INSERT INTO probe VALUES ('by the client')");
  // The rows came by different routes; ORDER BY puts "by the client" first although it was
  // inserted last.
  EXPECT_EQ("by the client\nthrough odbc\n", database.RunNative("SELECT word FROM probe ORDER BY word"));
}

TEST_P(EachProduct, ClientErrorFailsWithTheClientsMessage)
{
  TestDatabase database(GetParam());
  try
  {
    database.RunNative("SELECT * FROM no_such_table");
    FAIL() << "a failing statement returned normally";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }
}

TEST_P(EachProduct, DropRemovesTheDatabaseEvenWithAnOpenConnection)
{
  TestDatabase database(GetParam());
  // Declared after database, so it is destroyed first; its SQLDisconnect then meets a database
  // already dropped, and the result is ignored.
  OdbcConnection connection(database.GetConnectionString());
  connection.Execute("CREATE TABLE probe (word VARCHAR(20))");
  // Without this check, a query that never finds the database would pass the test below.
  ASSERT_TRUE(Exists(database));
  Drop(database);
  EXPECT_FALSE(Exists(database));
}

INSTANTIATE_TEST_SUITE_P(TestServers, EachProduct, ::testing::ValuesIn(AllProducts()), PrintProduct);

TEST(TestServers, MissingSettingsFileFailsNamingIt)
{
  try
  {
    // Calls the constructor directly, so neither the environment variable nor the settings cached
    // by Get() matter.
    TestServers servers("/nonexistent/servers.env");
    FAIL() << "a missing settings file was accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/servers.env"), std::string::npos) << e.what();
  }
}

TEST(TestServers, TemporaryDirectoryGoesAwayWithItsContent)
{
  std::string path;
  {
    TemporaryDirectory directory;
    path = directory.Path();
    std::filesystem::create_directory(directory.Path("inner"));
    // The temporary stream is closed at the end of the statement, so the content is written before
    // the check. A file inside a subdirectory means that only a recursive removal can succeed.
    std::ofstream(directory.Path("inner/file")) << "content";
    ASSERT_TRUE(std::filesystem::exists(directory.Path("inner/file")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}
