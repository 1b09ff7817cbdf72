/*
 * Opens ODBC connections to SQLite, PostgreSQL and MariaDB, and for one case through FreeTDS, and
 * checks their set-up, scripts, table lists, error codes, log lines and time limits. The
 * parameterised tests run once per product on a database held by their fixture, while the plain
 * tests build the environment or factory they need. Results are read back through the connection
 * or through the product's native client. Tests of log output start a LogRecorder before they open
 * the connection, since the lines they look for are written while it opens.
 */
#include "OdbcTestSupport.h"

#include <Core/Deadline.h>
#include <Core/TolvaneException.h>
#include <Framework/Common/ImplicitTransaction.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace OdbcTests;
using namespace TolvaneTestSupport;
using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using Tolvane::TolvaneException;
using Tolvane::Logging::LogLevel_ERROR;
using Tolvane::Logging::LogLevel_INFO;

namespace
{
  // The test framework builds a new fixture for each test and product, so tables left by one test
  // are not in the way of the next one's.
  class OdbcConnection : public testing::TestWithParam<Product>
  {
  protected:
    OdbcConnection() :
      database_(GetParam())
    {
    }

    std::set<std::string> ListTables(OdbcDatabase& connection)
    {
      std::set<std::string> tables;
      connection.ListTables(tables);
      return tables;
    }

    // Connections are locals of the test bodies, so they are gone before the database and then the
    // environment are destroyed. A connection kept as a member would have to be declared after
    // both.
    OdbcEnvironment environment_;
    TestDatabase database_;
  };


  struct ProductFacts
  {
    Product product;
    Dialect dialect;
    // Compared exactly, and 0 is what the connection reports for SQLite and PostgreSQL. A MariaDB
    // server of another major version than 10 fails the test.
    uint32_t majorVersion;
    const char* settingQuery; // a setting the connection must have made
    const char* settingValue;
  };

  // These settings belong to a session, so they have to be queried through the very connection
  // under test; another client would see its own values.
  const ProductFacts PRODUCT_FACTS[] = {
    { Product::SQLite, Dialect_SQLite, 0, "PRAGMA foreign_keys", "1" },
    { Product::PostgreSQL, Dialect_PostgreSQL, 0, "SELECT current_setting('transaction_isolation')", "serializable" },
    { Product::MariaDB, Dialect_MySQL, 10, "SELECT @@SESSION.tx_isolation", "SERIALIZABLE" }
  };

  const ProductFacts& GetFacts(Product product)
  {
    for (const ProductFacts& facts : PRODUCT_FACTS)
    {
      if (facts.product == product)
      {
        return facts;
      }
    }
    // Reached when a product was added without a row in the table: the test then fails with an
    // exception instead of checking against the wrong facts.
    throw std::logic_error("no facts");
  }


  std::string FormatValue(const IValue& value)
  {
    return (value.GetType() == ValueType_Integer64 ? std::to_string(GetInteger(value)) : GetContent(value));
  }
}


TEST_P(OdbcConnection, RecognisesProductVersionAndSetsItUp)
{
  const ProductFacts& facts = GetFacts(GetParam());

  OdbcDatabase connection(environment_, database_.GetConnectionString());

  EXPECT_EQ(facts.dialect, connection.GetDialect());
  EXPECT_EQ(facts.majorVersion, connection.GetDbmsMajorVersion());
  EXPECT_EQ(facts.settingValue, FormatValue(*ReadFirstField(connection, facts.settingQuery)));
}


TEST_P(OdbcConnection, ScriptRunsEveryNonEmptyPieceInOrder)
{
  OdbcDatabase connection(environment_, database_.GetConnectionString());

  // The piece made only of a newline, blanks and a tab must be skipped, as must the empty rest
  // after the last semicolon; neither may reach the driver as a statement.
  connection.ExecuteMultiLines("CREATE TABLE pieces(x INTEGER);\n \t ;\r\n"
                               "INSERT INTO pieces VALUES(1);  INSERT INTO pieces VALUES(2);");

  // Read by the native client, so the check doesn't lean on the connection under test and also
  // shows that the rows are visible outside it.
  EXPECT_EQ("1\n2\n", database_.RunNative("SELECT x FROM pieces ORDER BY x;"));
}


TEST_P(OdbcConnection, FailingScriptPieceStopsTheScriptAfterEarlierPieces)
{
  OdbcDatabase connection(environment_, database_.GetConnectionString());

  try
  {
    connection.ExecuteMultiLines("CREATE TABLE before_failure(x INTEGER); INSERT INTO no_such_table VALUES(1); "
                                 "CREATE TABLE after_failure(x INTEGER)");
    FAIL() << "the script did not fail";
  }
  catch (const TolvaneException& e)
  {
    EXPECT_EQ(ErrorCode::ErrorCode_DatabaseEngine, e.GetErrorCode());
    const std::string details = e.GetDetails();
    // A position of 0 means that the details begin with this heading. The size check after it then
    // shows that something, the diagnostics, follows.
    EXPECT_EQ(0u, details.find("Cannot execute multi-line SQL:\n")) << details;
    EXPECT_GT(details.size(), strlen("Cannot execute multi-line SQL:\n")) << "no diagnostics";
  }

  // The first table stays, so a failing script is not rolled back as a whole, and the missing
  // third one shows that nothing runs after the failure.
  EXPECT_EQ((std::set<std::string>{ "before_failure" }), ListTables(connection));
}


TEST_P(OdbcConnection, ListsTablesOnlyInLowerCaseAndWithoutViews)
{
  // SQLite folds names itself; the two servers keep "StorageArea" and "storagearea" apart
  const char* const creations[] = { "CREATE TABLE StorageArea(x INTEGER)",
                                    "CREATE TABLE \"StorageArea\"(x INTEGER); CREATE TABLE storagearea(x INTEGER)",
                                    "CREATE TABLE StorageArea(x INTEGER); CREATE TABLE storagearea(x INTEGER)" };

  OdbcDatabase connection(environment_, database_.GetConnectionString());
  // The product's enum value is the index, so the statements must stand in the order of Product.
  // PostgreSQL folds unquoted names to lower case, which is why its mixed-case table needs the
  // quotes.
  connection.ExecuteMultiLines(creations[static_cast<size_t>(GetParam())]);
  connection.ExecuteMultiLines("CREATE VIEW SomeView AS SELECT 1 AS x");

  // On SQLite this name comes from a table created as StorageArea, on the servers from the table
  // that was created in lower case. Lookups go by the lower-case name alone, so "StorageArea" is
  // not found even on SQLite, where that was its spelling.
  EXPECT_EQ((std::set<std::string>{ "storagearea" }), ListTables(connection));
  EXPECT_TRUE(connection.DoesTableExist("storagearea"));
  EXPECT_FALSE(connection.DoesTableExist("StorageArea"));
  EXPECT_FALSE(connection.DoesTableExist("someview"));
}


// Waiting heals a server that is down, not a wrong password or database name:
// those fail as permanent engine errors, the rest as unavailable (retried).
TEST_P(OdbcConnection, FailureToConnectIsClassifiedAndLogsTheRealCause)
{
  struct Case
  {
    std::string connectionString;
    std::string cause; // in the driver's diagnostics
    ErrorCode code;
  };

  const ErrorCode PERMANENT = ErrorCode::ErrorCode_DatabaseEngine;
  const ErrorCode TRANSIENT = ErrorCode::ErrorCode_DatabaseUnavailable;

  std::vector<Case> cases;
  // Nothing listens on this port, so a connect to it is refused at once and stands for a server
  // that is down.
  const unsigned int port = GetClosedLoopbackPort();
  switch (GetParam())
  {
    case Product::SQLite:
      // SQLite creates a missing file but not a missing directory, so this open has to fail, and
      // waiting would not change that.
      cases.push_back(
          { TolvaneTestSupport::SQLiteConnectionString("/nonexistent-directory/x.db"), "connect failed", PERMANENT });
      break;

    case Product::PostgreSQL:
    {
      const std::string good = database_.GetConnectionString();
      // The suffix lands on the last value of the connection string, which has to be the password
      // for this case to work. If another setting came last, the expected diagnostics would not
      // appear.
      cases.push_back({ good + "-wrong", "password authentication failed", PERMANENT });
      cases.push_back({ TolvaneTestSupport::PostgreSQLConnectionString("no_such_database"),
                        "database \"no_such_database\" does not exist", PERMANENT });
      cases.push_back(
          { "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port) + ";Database=x;Uid=x;Pwd=x",
            "Connection refused", TRANSIENT });
      break;
    }

    case Product::MariaDB:
    {
      const std::string good = database_.GetConnectionString();
      cases.push_back({ good + "-wrong", "Access denied", PERMANENT });
      cases.push_back(
          { TolvaneTestSupport::MariaDBConnectionString("no_such_database"), "Unknown database", PERMANENT });
      cases.push_back(
          { "Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + std::to_string(port) + ";Database=x;Uid=x;Pwd=x",
            "Can't connect", TRANSIENT });
      break;
    }
  }

  for (const Case& c : cases)
  {
    // A new recorder for each case, so that a cause found in the log comes from this attempt and
    // not from an earlier one.
    LogRecorder log;
    try
    {
      OdbcDatabase connection(environment_, c.connectionString);
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL would
      // leave the test here.
      ADD_FAILURE() << "connected with " << c.connectionString;
    }
    catch (const TolvaneException& e)
    {
      EXPECT_EQ(c.code, e.GetErrorCode()) << c.cause;
      const std::string details = e.GetDetails();
      EXPECT_EQ(0u, details.find("Error in SQLDriverConnect():\n")) << details;
      EXPECT_NE(std::string::npos, details.find(c.cause)) << details;
      // IM008 is ODBC's state for a failed dialog. It would mean that the driver tried to prompt
      // for the missing details, which hides the real reason.
      EXPECT_EQ(std::string::npos, details.find("IM008")) << details;
      EXPECT_NE(std::string::npos, log.GetText().find(c.cause)) << log.GetText();
    }
  }
}


INSTANTIATE_TEST_SUITE_P(Products, OdbcConnection, testing::ValuesIn(AllProducts()), PrintProduct);


TEST(OdbcMariaDBConnection, ListsOnlyTheTablesOfItsOwnDatabase)
{
  // The second database exists only to hold a table that must not show up: a listing that covered
  // the whole server would return both.
  TolvaneTestSupport::ScopedMariaDBDatabase first;
  TolvaneTestSupport::ScopedMariaDBDatabase second;
  TolvaneTestSupport::RunMariaDB(first.Name(), "CREATE TABLE in_first(x INTEGER)");
  TolvaneTestSupport::RunMariaDB(second.Name(), "CREATE TABLE in_second(x INTEGER)");

  OdbcEnvironment environment;
  OdbcDatabase connection(environment, first.ConnectionString());

  std::set<std::string> tables;
  connection.ListTables(tables);
  EXPECT_EQ((std::set<std::string>{ "in_first" }), tables);
  EXPECT_FALSE(connection.DoesTableExist("in_second"));
}


TEST(OdbcPasswordMasking, EveryFormOfThePasswordKeywordIsMasked)
{
  struct Case
  {
    const char* settings; // appended to a working SQLite connection string
    const char* logged;
  };

  // A braced value runs to its closing brace, so the semicolon in {s3;cret} does not end it, and
  // the doubled brace in {s3}}cr;et} is part of the password. A brace that is never closed masks
  // the rest of the string. Key spelling, blanks and later settings are kept, and keys that merely
  // contain a password keyword are left alone.
  const Case cases[] = { { ";PWD=s3cret", ";PWD=***" },
                         { ";pwd=s3cret;Timeout=100", ";pwd=***;Timeout=100" },
                         { ";Password=s3cret", ";Password=***" },
                         { ";PASSWORD=s3cret;", ";PASSWORD=***;" },
                         { "; Pwd =s3cret", "; Pwd =***" },
                         { ";PWD={s3;cret};Timeout=100", ";PWD=***;Timeout=100" },
                         { ";PWD={s3}}cr;et}", ";PWD=***" },
                         { ";pAsSwOrD={s3cret", ";pAsSwOrD=***" },
                         { ";PWDX=visible;OldPassword=visible", ";PWDX=visible;OldPassword=visible" } };

  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string base = TolvaneTestSupport::SQLiteConnectionString(directory.Path("masked.db"));
  OdbcEnvironment environment;

  for (const Case& c : cases)
  {
    LogRecorder log;
    try
    {
      OdbcDatabase connection(environment, base + c.settings);
    }
    catch (const TolvaneException&)
    {
      // Whether the driver takes the keyword does not matter: the line is logged before connecting
    }

    EXPECT_TRUE(log.Contains(LogLevel_INFO, "Creating an ODBC connection: " + base + c.logged)) << log.GetText();
    // Each secret in the table begins with "s3", so this catches a leak in any recorded line, the
    // driver's error messages included, and not just in the line checked above.
    EXPECT_EQ(std::string::npos, log.GetText().find("s3")) << log.GetText();
  }
}


TEST(OdbcPasswordMasking, NeitherConnectionLogLineOfAServerShowsItsPassword)
{
  for (Product product : { Product::PostgreSQL, Product::MariaDB })
  {
    const std::string password = TolvaneTestSupport::TestServers::Get().Value(
        product == Product::PostgreSQL ? "PG_PASSWORD" : "MARIADB_PASSWORD");
    TestDatabase database(product);
    OdbcEnvironment environment;

    // Started after the database has been set up, so the recorded text covers this connection
    // alone.
    LogRecorder log;
    OdbcDatabase connection(environment, database.GetConnectionString());

    const std::string text = log.GetText();
    EXPECT_EQ(std::string::npos, text.find(password)) << text;
    for (const char* line : { "Creating an ODBC connection: ", "Returned connection string: " })
    {
      const std::string logged = log.FindFirst(LogLevel_INFO, line);
      // Without this check, a line that was missing or had lost its password setting altogether
      // would pass the search above. The mask has to be there in both the string given and the
      // string the driver returned.
      EXPECT_NE(std::string::npos, logged.find("=***")) << ToString(product) << ": " << logged;
    }
  }
}


TEST(OdbcFreeTdsConnection, ClosedPortIsRetriedAsUnavailable)
{
  const std::string connectionString =
      "Driver={FreeTDS};Server=127.0.0.1;Port=" + std::to_string(GetClosedLoopbackPort()) +
      ";TDS_Version=7.4;Database=x;UID=x;PWD=x";

  LogRecorder log;
  std::unique_ptr<IDatabaseFactory> factory(OdbcDatabase::CreateDatabaseFactory(1, 1, connectionString, false));

  try
  {
    std::unique_ptr<IDatabase> connection(factory->Open());
    FAIL() << "connected to a closed port";
  }
  catch (const TolvaneException& e)
  {
    EXPECT_EQ(ErrorCode::ErrorCode_DatabaseUnavailable, e.GetErrorCode());
  }

  // The three log checks follow the course of Open(): the driver's own cause, the announcement of
  // a retry, and the error when it gives up.
  EXPECT_NE(std::string::npos, log.GetText().find("Unable to connect")) << log.GetText();
  EXPECT_TRUE(log.Contains(Tolvane::Logging::LogLevel_WARNING, "Database is currently unavailable, retrying..."))
      << log.GetText();
  EXPECT_TRUE(log.Contains(LogLevel_ERROR, "Timeout when connecting to the database, giving up")) << log.GetText();
}


// Connections open one at a time: a connect that waited for its turn behind
// a long one to a stuck server must still end within its own bound, libpq's
// least connect time-out, spent twice, aside.
TEST(OdbcConnectTurn, ConnectThatWaitedForItsTurnStaysWithinItsBound)
{
  const unsigned int bound = 12;
  const std::chrono::seconds driverRounding(2);
  TolvaneTestSupport::SilentLoopbackListener listener;
  const std::string connectionString =
      "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(listener.GetPort()) +
      ";Database=x;Uid=x;Pwd=x";

  // Another connect of the process, unbounded by any call, holds the turn for most of the bound
  std::thread holder(
      [&]
      {
        // The wait in this thread is limited by the 11 seconds in the connection string, close to
        // the 12 of the measured connect. EXPECT_THROW also keeps the exception inside the thread,
        // where an escaping one would end the process.
        std::unique_ptr<IDatabaseFactory> factory(
            OdbcDatabase::CreateDatabaseFactory(0, 1, connectionString + ";pqopt={connect_timeout=11}", false));
        EXPECT_THROW(std::unique_ptr<IDatabase>(factory->Open()), TolvaneException);
      });
  // Its connect reached the listener: it holds the turn, however late the thread ran
  const auto waitLimit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Without this wait the measured connect could get its turn first, and the test would pass
  // without ever having queued.
  while (!listener.HasWaitingClient() && std::chrono::steady_clock::now() < waitLimit)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Not an ASSERT, and no FAIL further down: leaving the test early would destroy a thread that
  // has not been joined, which terminates the process.
  EXPECT_TRUE(listener.HasWaitingClient()) << "the other connect never began";

  std::unique_ptr<IDatabaseFactory> factory(OdbcDatabase::CreateDatabaseFactory(0, 1, connectionString, false, bound));
  // The deadline starts before Open(), so time spent queuing counts against it. With most of the
  // 12 seconds gone on the other connect, only the remainder is left for this one; a fresh 12
  // seconds after the wait would end far beyond the limit.
  const Tolvane::DeadlineScope scope(Tolvane::Deadline::After(bound));
  const auto start = Tolvane::Deadline::Clock::now();
  try
  {
    std::unique_ptr<IDatabase> connection(factory->Open());
    ADD_FAILURE() << "connected to a server that never answers";
  }
  catch (const TolvaneException& e)
  {
    EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable, e.GetErrorCode());
  }
  // Taken before the join, so that whatever time the other thread still needs is not counted.
  const auto took = Tolvane::Deadline::Clock::now() - start;
  holder.join();

  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // A connect that failed at once could throw the same error, so the lower limit tells it from one
  // that really waited. The upper limit is 12 + 2 seconds, that is 14000 milliseconds.
  EXPECT_GE(milliseconds, 9000) << "the other connect did not hold the turn";
  EXPECT_LE(milliseconds, std::chrono::milliseconds(std::chrono::seconds(bound) + driverRounding).count());
}
