// The test servers and drivers answer, through ODBC and through each
// product's own client, on the same data: a broken set-up fails here first.

#include "TestServers.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace TolvaneTestSupport;

namespace
{
  std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
  {
    std::string text;
    SQLCHAR state[6], message[1024];
    SQLINTEGER native;
    SQLSMALLINT length;
    for (SQLSMALLINT i = 1; SQLGetDiagRec(type, handle, i, state, &native, message, sizeof(message), &length) == SQL_SUCCESS; i++)
    {
      text += std::string(reinterpret_cast<char*>(state)) + ": " + reinterpret_cast<char*>(message) + "\n";
    }
    return text;
  }

  // One ODBC connection, freed with its environment when it goes out of scope.
  class OdbcConnection
  {
  public:
    explicit OdbcConnection(const std::string& connectionString)
    {
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_)) ||
          !SQL_SUCCEEDED(SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
          !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_)))
      {
        throw std::runtime_error("Cannot allocate the ODBC handles");
      }
      SQLCHAR completed[2048];
      SQLSMALLINT length;
      std::string input(connectionString);
      if (!SQL_SUCCEEDED(SQLDriverConnect(connection_, nullptr, reinterpret_cast<SQLCHAR*>(input.data()), SQL_NTS,
                                          completed, sizeof(completed), &length, SQL_DRIVER_NOPROMPT)))
      {
        // The diagnostics name the driver and the server, never the password.
        throw std::runtime_error("SQLDriverConnect failed:\n" + Diagnostics(SQL_HANDLE_DBC, connection_));
      }
      connected_ = true;
    }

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

    void Execute(const std::string& sql)
    {
      SQLHSTMT statement;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement)))
      {
        throw std::runtime_error("Cannot allocate an ODBC statement:\n" + Diagnostics(SQL_HANDLE_DBC, connection_));
      }
      std::string text(sql);
      SQLRETURN code = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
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

  // A database of one product for one test, reached both ways.
  class ProductDatabase
  {
  public:
    virtual ~ProductDatabase() = default;
    virtual std::string ConnectionString() const = 0;
    virtual std::string RunClient(const std::string& sql) const = 0;
    virtual bool Exists() const = 0;
    virtual void Drop() = 0;
  };

  class PostgreSQLDatabase : public ProductDatabase
  {
  public:
    std::string ConnectionString() const override { return database_.ConnectionString(); }
    std::string RunClient(const std::string& sql) const override { return RunPsql(database_.Name(), sql); }
    bool Exists() const override
    {
      return RunPsql("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + database_.Name() + "'") == "1\n";
    }
    void Drop() override { DropPostgreSQLDatabase(database_.Name()); }

  private:
    ScopedPostgreSQLDatabase database_;
  };

  class MariaDBDatabase : public ProductDatabase
  {
  public:
    std::string ConnectionString() const override { return database_.ConnectionString(); }
    std::string RunClient(const std::string& sql) const override { return RunMariaDB(database_.Name(), sql); }
    bool Exists() const override
    {
      return RunMariaDB("", "SELECT count(*) FROM information_schema.schemata WHERE schema_name = '" + database_.Name() + "'") == "1\n";
    }
    void Drop() override { DropMariaDBDatabase(database_.Name()); }

  private:
    ScopedMariaDBDatabase database_;
  };

  class SQLiteDatabase : public ProductDatabase
  {
  public:
    std::string ConnectionString() const override { return SQLiteConnectionString(Path()); }
    std::string RunClient(const std::string& sql) const override { return RunSqlite3(Path(), sql); }
    bool Exists() const override { return std::filesystem::exists(Path()); }
    void Drop() override { std::filesystem::remove(Path()); }

  private:
    std::string Path() const { return directory_.Path("test.db"); }
    TemporaryDirectory directory_;
  };

  struct Product
  {
    std::string name;
    std::string dbmsName;
    std::function<std::unique_ptr<ProductDatabase>()> create;
  };

  std::string PrintProduct(const ::testing::TestParamInfo<Product>& info)
  {
    return info.param.name;
  }

  class EachProduct : public ::testing::TestWithParam<Product>
  {
  };
}

TEST_P(EachProduct, OdbcAndTheProductsClientSeeTheSameData)
{
  std::unique_ptr<ProductDatabase> database = GetParam().create();
  {
    OdbcConnection connection(database->ConnectionString());
    EXPECT_EQ(GetParam().dbmsName, connection.DbmsName());
    connection.Execute("CREATE TABLE probe (word VARCHAR(20))");
    connection.Execute("INSERT INTO probe VALUES ('through odbc')");
  }
  database->RunClient("INSERT INTO probe VALUES ('by the client')");
  EXPECT_EQ("by the client\nthrough odbc\n", database->RunClient("SELECT word FROM probe ORDER BY word"));
}

TEST_P(EachProduct, ClientErrorFailsWithTheClientsMessage)
{
  std::unique_ptr<ProductDatabase> database = GetParam().create();
  try
  {
    database->RunClient("SELECT * FROM no_such_table");
    FAIL() << "a failing statement returned normally";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }
}

TEST_P(EachProduct, DropRemovesTheDatabaseEvenWithAnOpenConnection)
{
  std::unique_ptr<ProductDatabase> database = GetParam().create();
  OdbcConnection connection(database->ConnectionString());
  connection.Execute("CREATE TABLE probe (word VARCHAR(20))");
  ASSERT_TRUE(database->Exists());
  database->Drop();
  EXPECT_FALSE(database->Exists());
}

INSTANTIATE_TEST_SUITE_P(
  TestServers, EachProduct,
  ::testing::Values(
    Product{"PostgreSQL", "PostgreSQL", [] { return std::unique_ptr<ProductDatabase>(new PostgreSQLDatabase); }},
    Product{"MariaDB", "MariaDB", [] { return std::unique_ptr<ProductDatabase>(new MariaDBDatabase); }},
    Product{"SQLite", "SQLite", [] { return std::unique_ptr<ProductDatabase>(new SQLiteDatabase); }}),
  PrintProduct);

TEST(TestServers, MissingSettingsFileFailsNamingIt)
{
  try
  {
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
    std::ofstream(directory.Path("inner/file")) << "content";
    ASSERT_TRUE(std::filesystem::exists(directory.Path("inner/file")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}
