/*
 * Runs the ODBC layer on a real SQLite database while chosen driver calls are made to fail, then
 * checks the exception, the log and the number of driver calls. A script is tied by name to an
 * ODBC function, for its next call or a numbered one; one for the next call must be set after the
 * set-up calls that it should not hit. Faked answers for product name and version make the same
 * database pass for MySQL, PostgreSQL or SQL Server. The fixture resets the shared scripts,
 * answers and call counts, and several tables do so again for each row.
 */
#include "OdbcFaultInjection.h"
#include "OdbcTestSupport.h"

#include <Core/TolvaneException.h>
#include <Framework/Odbc/OdbcStatement.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace OdbcTests;
using namespace TolvaneTestSupport;
using namespace TolvaneDatabases;
using OdbcFaultInjection::DiagnosticRecord;
using OdbcFaultInjection::ScriptedCall;
using Tolvane::ErrorCode;
using Tolvane::TolvaneException;
using Tolvane::Logging::LogLevel_ERROR;
using Tolvane::Logging::LogLevel_INFO;
using Tolvane::Logging::LogLevel_WARNING;

namespace
{
  // ExpectError compares this by pointer, so an empty string is not the same thing: it would go on
  // to ExpectThrows as the expected details.
  const char* const NO_DETAILS = nullptr;

  ScriptedCall Fails(const std::vector<DiagnosticRecord>& diagnostics = {})
  {
    // With false the real driver is not called, so SQLite's own state stays as it was and the
    // layer sees just SQL_ERROR and these records.
    return ScriptedCall{ SQL_ERROR, diagnostics, false };
  }

  // The real call is made, and its result replaced
  ScriptedCall Answers(SQLRETURN result, const std::vector<DiagnosticRecord>& diagnostics = {})
  {
    // With true a handle is really released, or a cursor really opened, although the layer is told
    // another result. The release tests rely on this to report a failure without leaking anything.
    return ScriptedCall{ result, diagnostics, true };
  }

  // The two texts are given out as the driver's SQL_DBMS_NAME and SQL_DBMS_VER, from which the
  // layer picks its dialect and major version while it connects.
  struct PretendedProduct
  {
    const char* dbmsName; // empty: the real SQLite answers
    const char* version;
  };

  const PretendedProduct SQLITE = { "", "" };
  const PretendedProduct POSTGRESQL = { "PostgreSQL", "15.0.0" };
  const PretendedProduct MYSQL = { "MySQL", "8.0.23" };
  // Major version 15 counts as SQL Server 2019 in the encoding table, and 14 as 2017. That test
  // also recognises its 2019 rows by this very version text.
  const PretendedProduct MSSQL = { "Microsoft SQL Server", "15.00.2000" };


  // Asserts the error code and details of what the action throws
  void
  ExpectError(ErrorCode code, const char* details, const std::function<void()>& action, const std::string& label = "")
  {
    // The trace adds the row's label to failures that are reported inside ExpectThrows, which is
    // not given the label.
    SCOPED_TRACE(label);
    if (details == NO_DETAILS)
    {
      // That details are absent can be asked only of the exception itself, so it is caught and
      // inspected here.
      const TolvaneException e = CatchTolvaneException(action);
      EXPECT_EQ(code, e.GetErrorCode()) << e.GetDetails();
      EXPECT_FALSE(e.HasDetails()) << e.GetDetails();
    }
    else
    {
      ExpectThrows(code, details, action);
    }
  }


  // A real SQLite database, under a layer that scripts what its driver answers
  class OdbcFaults : public testing::Test
  {
  protected:
    OdbcFaults() :
      database_(Product::SQLite)
    {
      // Runs after environment_ and database_ are built, so the calls that created them are not
      // counted and the tests begin at zero.
      OdbcFaultInjection::Reset();
    }

    ~OdbcFaults() override
    {
      // The members are destroyed after this body, so a script that a test left unused cannot hit
      // the release of environment_.
      OdbcFaultInjection::Reset();
    }

    // Must come before the connection is opened, because name and version are asked for at that
    // moment. With an empty name nothing is faked.
    void PretendToBe(const PretendedProduct& product)
    {
      if (product.dbmsName[0] != '\0')
      {
        OdbcFaultInjection::AnswerInfo(SQL_DBMS_NAME, product.dbmsName);
        OdbcFaultInjection::AnswerInfo(SQL_DBMS_VER, product.version);
      }

      const std::string name = product.dbmsName;
      // Call 2 is counted from the last reset, so a test that opens several connections as MySQL
      // has to reset before each of them, or the script would miss the strict mode command.
      if (name == "MySQL" || name == "MariaDB")
      {
        // SQLite cannot set the session's strict mode, the second text after
        // the cluster's SHOW: the driver is told to accept it
        OdbcFaultInjection::ScriptCall("SQLExecDirect", 2, ScriptedCall{ SQL_SUCCESS, {}, false });
      }
    }

    std::unique_ptr<OdbcDatabase> Connect(const PretendedProduct& product = SQLITE)
    {
      PretendToBe(product);
      return std::make_unique<OdbcDatabase>(environment_, database_.GetConnectionString());
    }

    // A connection with a table "t(i INTEGER, s TEXT)" holding one row (1, 'one')
    std::unique_ptr<OdbcDatabase> ConnectWithTable(const PretendedProduct& product = SQLITE)
    {
      // The table outlives a connection, and tests call this once per row of their table. IF NOT
      // EXISTS and the DELETE bring it back to the one known row, also after a row that changed i
      // or stored a very long s.
      database_.RunNative(
          "CREATE TABLE IF NOT EXISTS t(i INTEGER, s TEXT); DELETE FROM t; INSERT INTO t VALUES(1, 'one');");
      return Connect(product);
    }

    // Reads the first row of "SELECT s, i FROM t" in a read-only transaction
    static void ReadRow(OdbcDatabase& connection)
    {
      // One pass goes through statement allocation, preparation, the autocommit switch, execution,
      // column description, fetch and read, so a test can make any of these steps fail with the
      // same call. The text column comes first, hence "Cannot read text field" when the read
      // fails.
      std::unique_ptr<OdbcPreparedStatement> select = Prepare(connection, "SELECT s, i FROM t");
      std::unique_ptr<ITransaction> transaction(connection.CreateTransaction(TransactionType_ReadOnly));
      std::unique_ptr<IResult> result(transaction->Execute(*select, Dictionary()));
      if (!result->IsDone())
      {
        result->GetField(0);
      }
      // The result is dropped before the commit so that its cursor is closed while the transaction
      // is still open.
      result.reset();
      transaction->Commit();
    }

    // Shared by the connections that Connect opens. Tests about creating or releasing an
    // environment build their own, so that this one stays usable.
    OdbcEnvironment environment_;
    TestDatabase database_;
  };
}


TEST_F(OdbcFaults, ProductNameAndVersionChooseTheDialect)
{
  struct Case
  {
    const char* name;
    const char* version;
    // Read only in rows that connect; in rows with an error the value is a filler.
    Dialect dialect;
    // Stays 0 for PostgreSQL although "15.0.0" is answered; the other products report the first
    // part of their version.
    uint32_t major;
    const char* error; // the details of ErrorCode_DatabaseEngine, or null
  };

  const Case cases[] = { { "PostgreSQL", "15.0.0", Dialect_PostgreSQL, 0, nullptr },
                         { "MySQL", "8.0.23", Dialect_MySQL, 8, nullptr },
                         { "MySQL", "5.7.33-log", Dialect_MySQL, 5, nullptr },
                         { "MariaDB", "10.11.000019", Dialect_MySQL, 10, nullptr },
                         { "Microsoft SQL Server", "14.00.3000", Dialect_MSSQL, 14, nullptr },
                         { "Microsoft SQL Server", "08.00.0027", Dialect_MSSQL, 8, nullptr },
                         { "Microsoft SQL Server", "+15.00.2000", Dialect_MSSQL, 15, nullptr },
                         { "MySQL", "8.0.23.1", Dialect_MySQL, 0, "Cannot parse the version of MySQL: 8.0.23.1" },
                         { "MySQL", "8.0", Dialect_MySQL, 0, "Cannot parse the version of MySQL: 8.0" },
                         { "MariaDB", "x.1.2", Dialect_MySQL, 0, "Cannot parse the version of MySQL: x.1.2" },
                         { "Microsoft SQL Server", "-1.00.2000", Dialect_MSSQL, 0,
                           "Cannot parse the version of SQL Server: -1.00.2000" },
                         { "Microsoft SQL Server", "99999999999.0.0", Dialect_MSSQL, 0,
                           "Cannot parse the version of SQL Server: 99999999999.0.0" },
                         { "mysql", "8.0.23", Dialect_MySQL, 0, "Unknown SQL dialect for DBMS: mysql" },
                         { "mariadb", "10.11.1", Dialect_MySQL, 0, "Unknown SQL dialect for DBMS: mariadb" },
                         { "POSTGRESQL", "15.0.0", Dialect_MySQL, 0, "Unknown SQL dialect for DBMS: POSTGRESQL" } };

  for (const Case& c : cases)
  {
    const std::string label = std::string(c.name) + " " + c.version;
    // Drops the previous row's faked product and sets the counts back to zero, without which the
    // single SQLDisconnect expected below would add up over the rows.
    OdbcFaultInjection::Reset();
    // Has to exist before Connect, since name and version are logged while connecting.
    LogRecorder log;

    if (c.error == nullptr)
    {
      std::unique_ptr<OdbcDatabase> connection = Connect({ c.name, c.version });
      EXPECT_EQ(c.dialect, connection->GetDialect()) << label;
      EXPECT_EQ(c.major, connection->GetDbmsMajorVersion()) << label;
      EXPECT_TRUE(log.Contains(LogLevel_WARNING, std::string("DBMS Name: ") + c.name)) << label;
      EXPECT_TRUE(log.Contains(LogLevel_WARNING, std::string("DBMS Version: ") + c.version)) << label;
    }
    else
    {
      ExpectError(
          ErrorCode::ErrorCode_DatabaseEngine, c.error,
          [&] {
            Connect({ c.name, c.version });
          },
          label);
      // The product is rejected when the link is already up, so the link must be closed before the
      // exception reaches the caller.
      EXPECT_EQ(1u, OdbcFaultInjection::GetCallCount("SQLDisconnect")) << label << ": connection left open";
    }
  }
}


TEST_F(OdbcFaults, DiagnosticsAreFormattedOneLinePerRecord)
{
  struct Case
  {
    const char* label;
    std::vector<DiagnosticRecord> records;
    std::string diagnostics;
  };

  // A message is cut at 255 characters: the 300 given here come back as 255, and the third record
  // still follows on its own line with its position, 3.
  const Case cases[] = { { "no record", {}, "" },
                         { "three records, a negative native code and a long message",
                           { { "HY000", -5, "first" }, { "42S02", 7, std::string(300, 'm') }, { "01000", 0, "third" } },
                           "HY000 : 1/-5 first\n42S02 : 2/7 " + std::string(255, 'm') + "\n01000 : 3/0 third" } };

  std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();
  std::unique_ptr<OdbcPreparedStatement> select = Prepare(*connection, "SELECT i FROM t");

  // All rows use one prepared statement, so a failed execution must leave it fit to be executed
  // again.
  for (const Case& c : cases)
  {
    OdbcFaultInjection::ScriptNextCall("SQLExecute", Fails(c.records));
    // With no record the expected details end right after the colon and the line break.
    ExpectError(
        ErrorCode::ErrorCode_DatabaseEngine, ("Cannot execute ODBC statement:\n" + c.diagnostics).c_str(),
        [&] { std::unique_ptr<IResult> result(select->Execute()); }, c.label);
  }
}


TEST_F(OdbcFaults, ConflictsAndLostLinksAreRecognisedByDialect)
{
  struct Case
  {
    const char* label;
    PretendedProduct product;
    std::vector<DiagnosticRecord> records;
    ErrorCode code;
  };

  // SQLSTATE 40001 and 08S01 are recognised whatever the product, while a native code counts only
  // in its own dialect: 1205 is a conflict for MySQL and SQL Server but not for PostgreSQL, and
  // 1213 for MySQL but not for SQL Server. For 1180 the message decides, as the two COMMIT rows
  // show. With several records the first one that has a meaning wins: 08S01 before 40001 is a lost
  // link, whereas an unknown HY000 before 40001 is passed over.
  const Case cases[] = {
    { "serialization failure", SQLITE, { { "40001", 0, "conflict" } }, ErrorCode::ErrorCode_DatabaseCannotSerialize },
    { "MySQL deadlock", MYSQL, { { "40001", 1213, "deadlock" } }, ErrorCode::ErrorCode_DatabaseCannotSerialize },
    { "MySQL deadlock code alone",
      MYSQL,
      { { "HY000", 1213, "deadlock" } },
      ErrorCode::ErrorCode_DatabaseCannotSerialize },
    { "MySQL lock wait timeout",
      MYSQL,
      { { "HY000", 1205, "lock wait" } },
      ErrorCode::ErrorCode_DatabaseCannotSerialize },
    { "MySQL node not ready", MYSQL, { { "08S01", 1047, "not ready" } }, ErrorCode::ErrorCode_DatabaseUnavailable },
    { "MySQL node not ready, other SQLSTATE",
      MYSQL,
      { { "HY000", 1047, "not ready" } },
      ErrorCode::ErrorCode_DatabaseUnavailable },
    { "SQLite busy",
      SQLITE,
      { { "HY000", 5, "database is locked (5)" } },
      ErrorCode::ErrorCode_DatabaseCannotSerialize },
    { "SQLite locked table",
      SQLITE,
      { { "HY000", 6, "database table is locked (6)" } },
      ErrorCode::ErrorCode_DatabaseCannotSerialize },
    { "Galera node cut off at commit",
      MYSQL,
      { { "HY000", 1180,
          "Got error 6 \"Error while appending streaming "
          "replication fragment(provider status: Not connected to Primary Component)\" during COMMIT" } },
      ErrorCode::ErrorCode_DatabaseUnavailable },
    { "other error during COMMIT",
      MYSQL,
      { { "HY000", 1180, "Got error 1 during COMMIT" } },
      ErrorCode::ErrorCode_DatabaseEngine },
    { "5 in PostgreSQL", POSTGRESQL, { { "HY000", 5, "other" } }, ErrorCode::ErrorCode_DatabaseEngine },
    { "1047 in SQLite", SQLITE, { { "HY000", 1047, "other" } }, ErrorCode::ErrorCode_DatabaseEngine },
    { "SQL Server deadlock", MSSQL, { { "HY000", 1205, "deadlock" } }, ErrorCode::ErrorCode_DatabaseCannotSerialize },
    { "1213 in SQL Server", MSSQL, { { "HY000", 1213, "other" } }, ErrorCode::ErrorCode_DatabaseEngine },
    { "1205 in PostgreSQL", POSTGRESQL, { { "HY000", 1205, "other" } }, ErrorCode::ErrorCode_DatabaseEngine },
    { "PostgreSQL deadlock", POSTGRESQL, { { "40P01", 7, "deadlock" } }, ErrorCode::ErrorCode_DatabaseEngine },
    { "lost link", POSTGRESQL, { { "08S01", 0, "link" } }, ErrorCode::ErrorCode_DatabaseUnavailable },
    { "lost link first",
      SQLITE,
      { { "08S01", 0, "link" }, { "40001", 0, "conflict" } },
      ErrorCode::ErrorCode_DatabaseUnavailable },
    { "conflict in a later record",
      SQLITE,
      { { "HY000", 0, "other" }, { "40001", 0, "conflict" } },
      ErrorCode::ErrorCode_DatabaseCannotSerialize }
  };

  for (const Case& c : cases)
  {
    OdbcFaultInjection::Reset();
    // The dialect is fixed when the connection is opened, so another product needs another
    // connection.
    std::unique_ptr<OdbcDatabase> connection = ConnectWithTable(c.product);
    std::unique_ptr<OdbcPreparedStatement> select = Prepare(*connection, "SELECT i FROM t");

    OdbcFaultInjection::ScriptNextCall("SQLExecute", Fails(c.records));
    try
    {
      std::unique_ptr<IResult> result(select->Execute());
      // Without this a statement that succeeded would leave the try block quietly and the row
      // would pass.
      ADD_FAILURE() << c.label << ": executed";
    }
    catch (const TolvaneException& e)
    {
      EXPECT_EQ(c.code, e.GetErrorCode()) << c.label;
    }
  }
}


TEST_F(OdbcFaults, OnlyPlainSuccessOfExecuteAndFetchCounts)
{
  struct Case
  {
    const char* label;
    const char* function;
    ScriptedCall script;
    ErrorCode code;
    // Left empty when the exception must carry no details; the loop turns it into NO_DETAILS,
    // since ExpectError looks for the null pointer.
    std::string details;
  };

  // SQL_SUCCESS_WITH_INFO is treated as a failure of execute and fetch, even though the real call
  // worked. A recognised conflict replaces the operation's own text with the SQLSTATE line, a lost
  // link has no details, and an unrecognised failure keeps the operation's text.
  const Case cases[] = {
    { "execute with info", "SQLExecute", Answers(SQL_SUCCESS_WITH_INFO, { { "01000", 1, "warning" } }),
      ErrorCode::ErrorCode_DatabaseEngine, "Cannot execute ODBC statement:\n01000 : 1/1 warning" },
    { "fetch with info", "SQLFetch", Answers(SQL_SUCCESS_WITH_INFO, { { "01000", 1, "warning" } }),
      ErrorCode::ErrorCode_DatabaseEngine, "Cannot fetch new row" },
    { "fetch conflict", "SQLFetch", Fails({ { "40001", 0, "conflict" } }), ErrorCode::ErrorCode_DatabaseCannotSerialize,
      "SQLSTATE 40001, native error 0: conflict" },
    { "read lost link", "SQLGetData", Fails({ { "08S01", 0, "link" } }), ErrorCode::ErrorCode_DatabaseUnavailable, "" },
    { "read failure", "SQLGetData", Fails({ { "HY000", 0, "broken" } }), ErrorCode::ErrorCode_DatabaseEngine,
      "Cannot read text field" }
  };

  // One connection serves all rows, the one with the lost link included, so a failure in one read
  // must not spoil the next: the result is closed and the transaction ended while the exception
  // passes.
  std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();

  for (const Case& c : cases)
  {
    OdbcFaultInjection::ScriptNextCall(c.function, c.script);
    ExpectError(
        c.code, c.details.empty() ? NO_DETAILS : c.details.c_str(), [&] { ReadRow(*connection); }, c.label);
  }

  // SQL_NO_DATA is what a searched statement that touches no row returns
  OdbcFaultInjection::ScriptNextCall("SQLExecute", Answers(SQL_NO_DATA));
  // There is no assertion because an exception is what would fail the test: SQL_NO_DATA from
  // execute has to be accepted where SQL_SUCCESS_WITH_INFO was not.
  ReadRow(*connection);
}


// When the records name no cause, the layer asks the driver whether the connection is dead. The
// record used, 57P01, is known for PostgreSQL but says nothing in the SQLite dialect of this
// connection, so the answer to that question alone decides between the two error codes.
TEST_F(OdbcFaults, FailureWithoutKnownCauseOnADeadLinkIsUnavailable)
{
  struct Case
  {
    const char* label;
    const char* function;
    unsigned int callAfterConnecting; // which call of the function fails
    std::function<void(OdbcDatabase&)> operation;
    // Expected while the driver calls the link alive; on a dead link the same text is expected
    // whatever the operation was.
    const char* aliveDetails;
  };

  const auto read = [](OdbcDatabase& connection) { ReadRow(connection); };
  const auto readLong = [this](OdbcDatabase& connection)
  {
    // Hex writes two characters per byte, so 1,100,000 bytes become 2,200,000 characters. That
    // takes a second SQLGetData, the call which the "later read piece" row makes fail.
    database_.RunNative("UPDATE t SET s = hex(randomblob(1100000));"); // read in two pieces
    ReadRow(connection);
  };
  const auto commit = [](OdbcDatabase& connection)
  {
    std::unique_ptr<ITransaction> transaction(connection.CreateTransaction(TransactionType_ReadWrite));
    transaction->Commit();
  };
  const auto rollback = [](OdbcDatabase& connection)
  {
    std::unique_ptr<ITransaction> transaction(connection.CreateTransaction(TransactionType_ReadWrite));
    transaction->Rollback();
  };
  const auto readWhere = [this](OdbcDatabase& connection)
  {
    // The only operation here with a parameter, and so the one that reaches SQLBindParameter.
    std::unique_ptr<OdbcPreparedStatement> select =
        Prepare(connection, "SELECT s FROM t WHERE i=${i}", { { "i", ValueType_Integer64 } });
    Dictionary parameters;
    parameters.SetIntegerValue("i", 1);
    std::unique_ptr<IResult> result(select->Execute(parameters));
  };
  // ExecuteMultiLines goes through SQLExecDirect, without a prepared statement.
  const auto update = [](OdbcDatabase& connection) { connection.ExecuteMultiLines("UPDATE t SET i = 2"); };

  const Case cases[] = {
    { "statement allocation", "SQLAllocHandle", 1, read, "Cannot allocate statement" },
    { "prepare", "SQLPrepare", 1, read, "Cannot prepare ODBC statement: SELECT s, i FROM t" },
    { "binding", "SQLBindParameter", 1, readWhere, "Cannot bind integer parameter: 57P01 : 1/7 terminated" },
    { "execute", "SQLExecute", 1, read, "Cannot execute ODBC statement:\n57P01 : 1/7 terminated" },
    { "column description", "SQLNumResultCols", 1, read, NO_DETAILS },
    { "fetch", "SQLFetch", 1, read, "Cannot fetch new row" },
    { "read", "SQLGetData", 1, read, "Cannot read text field" },
    { "later read piece", "SQLGetData", 2, readLong, "Cannot read text field" },
    { "autocommit switch", "SQLSetConnectAttr", 1, read, "Cannot switch the autocommit mode" },
    { "multi-line SQL", "SQLExecDirect", 1, update, "Cannot execute multi-line SQL:\n57P01 : 1/7 terminated" },
    { "commit", "SQLEndTran", 1, commit, "Cannot commit transaction:\n57P01 : 1/7 terminated" },
    { "rollback", "SQLEndTran", 1, rollback, "Cannot rollback transaction:\n57P01 : 1/7 terminated" }
  };

  for (const Case& c : cases)
  {
    for (bool dead : { false, true })
    {
      const std::string label = std::string(c.label) + (dead ? " on a dead link" : " on a live link");
      OdbcFaultInjection::Reset();
      std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();

      // Set after connecting, so that the connection itself is opened normally in both rounds.
      OdbcFaultInjection::AnswerConnectionDead(dead);
      // Connecting has used some of these functions already, so the calls made so far are added:
      // if a function was called three times, a 1 in the table means its fourth call.
      // ScriptNextCall could not reach the second read.
      OdbcFaultInjection::ScriptCall(c.function, OdbcFaultInjection::GetCallCount(c.function) + c.callAfterConnecting,
                                     Fails({ { "57P01", 7, "terminated" } }));

      if (dead)
      {
        ExpectError(
            ErrorCode::ErrorCode_DatabaseUnavailable, "The driver reports the connection to the database as lost",
            [&] { c.operation(*connection); }, label);
      }
      else
      {
        ExpectError(
            ErrorCode::ErrorCode_DatabaseEngine, c.aliveDetails, [&] { c.operation(*connection); }, label);
      }
    }
  }
}


TEST_F(OdbcFaults, AutocommitIsSwitchedOnlyWhenTheModeChanges)
{
  std::unique_ptr<OdbcDatabase> connection = Connect();
  // Connecting sets attributes of its own, the isolation level among them, so the expectations
  // below are relative to this count.
  const unsigned int connecting = OdbcFaultInjection::GetCallCount("SQLSetConnectAttr");

  const auto runTransaction = [&](TransactionType type)
  {
    std::unique_ptr<ITransaction> transaction(connection->CreateTransaction(type));
    // An implicit transaction has nothing to commit: it runs in autocommit mode.
    if (!transaction->IsImplicit())
    {
      transaction->Commit();
    }
  };

  runTransaction(TransactionType_ReadWrite);
  runTransaction(TransactionType_ReadOnly);
  runTransaction(TransactionType_ReadWrite);
  // Read-write and read-only transactions both need autocommit off, so three in a row cost one
  // switch.
  EXPECT_EQ(connecting + 1, OdbcFaultInjection::GetCallCount("SQLSetConnectAttr"));

  runTransaction(TransactionType_Implicit);
  runTransaction(TransactionType_Implicit);
  // The first implicit transaction switches autocommit on again, and the second finds it so.
  EXPECT_EQ(connecting + 2, OdbcFaultInjection::GetCallCount("SQLSetConnectAttr"));

  // After a failed switch the mode is unknown, so the next transaction sets it again
  OdbcFaultInjection::ScriptNextCall("SQLSetConnectAttr", Fails({ { "HY000", 1, "refused" } }));
  ExpectError(
      ErrorCode::ErrorCode_DatabaseEngine, "Cannot switch the autocommit mode",
      [&] { runTransaction(TransactionType_ReadWrite); }, "failed switch");
  runTransaction(TransactionType_Implicit);
  // The refused switch counts as the third call. The implicit transaction then makes the fourth,
  // although autocommit was on before the refusal: had the old mode been remembered, the count
  // would stop at three.
  EXPECT_EQ(connecting + 4, OdbcFaultInjection::GetCallCount("SQLSetConnectAttr"));
}


TEST_F(OdbcFaults, CommitOrRollbackConflictKeepsTheTransactionActive)
{
  std::unique_ptr<OdbcDatabase> connection = Connect();

  for (bool commit : { true, false })
  {
    // Both rounds share one connection, so the rollback at the end of the first must leave it
    // ready for a new transaction.
    std::unique_ptr<ITransaction> transaction(connection->CreateTransaction(TransactionType_ReadWrite));
    OdbcFaultInjection::ScriptNextCall("SQLEndTran", Fails({ { "40001", 0, "conflict" } }));
    ExpectError(ErrorCode::ErrorCode_DatabaseCannotSerialize, "SQLSTATE 40001, native error 0: conflict",
                [&] { commit ? transaction->Commit() : transaction->Rollback(); });

    // Created after the failure, so that it records only what the destruction logs.
    LogRecorder log;
    const unsigned int endings = OdbcFaultInjection::GetCallCount("SQLEndTran");
    transaction.reset();
    EXPECT_TRUE(log.Contains(LogLevel_INFO, "An active ODBC transaction was dismissed")) << log.GetText();
    // The failed ending did not finish the transaction, so its destructor still has to send a
    // rollback; this second SQLEndTran is not scripted and reaches SQLite.
    EXPECT_EQ(endings + 1, OdbcFaultInjection::GetCallCount("SQLEndTran")) << "no rollback at destruction";
  }
}


TEST_F(OdbcFaults, FailedRollbackAtDestructionIsLoggedWithItsDiagnostics)
{
  std::unique_ptr<OdbcDatabase> connection = Connect();
  std::unique_ptr<ITransaction> transaction(connection->CreateTransaction(TransactionType_ReadWrite));

  LogRecorder log;
  // Meant for the rollback that the destructor sends. An exception must not leave a destructor, so
  // the log is the only place where the driver's records can show up.
  OdbcFaultInjection::ScriptNextCall("SQLEndTran", Fails({ { "HY000", 13, "database or disk is full" } }));
  transaction.reset();
  EXPECT_TRUE(log.Contains(LogLevel_ERROR, "Cannot rollback transaction:\nHY000 : 1/13 database or disk is full"))
      << log.GetText();
}


TEST_F(OdbcFaults, HandlesThatCannotBeReleasedAreLoggedWithoutThrowing)
{
  struct Case
  {
    const char* label;
    Tolvane::Logging::LogLevel level;
    const char* message;
    // Objects are destroyed in reverse order at the end of the scenario, so the script set last
    // hits the release of the youngest object that uses that function.
    std::function<void()> scenario; // scripts the failure and destroys the owner
  };

  // The scripts use Answers, not Fails: the handle is really released and just the reported result
  // is bad, so nothing is left behind for the next row.
  const Case cases[] = {
    { "statement", LogLevel_ERROR, "Cannot destruct statement",
      [&]
      {
        std::unique_ptr<OdbcDatabase> connection = Connect();
        OdbcStatement statement(connection->GetHandle(), connection->GetDialect());
        // The statement is destroyed before the connection, so the next SQLFreeHandle is the
        // statement's.
        OdbcFaultInjection::ScriptNextCall("SQLFreeHandle", Answers(SQL_ERROR));
      } },
    { "disconnection", LogLevel_ERROR, "Cannot disconnect from driver",
      [&]
      {
        std::unique_ptr<OdbcDatabase> connection = Connect();
        OdbcFaultInjection::ScriptNextCall("SQLDisconnect", Answers(SQL_ERROR));
      } },
    { "connection", LogLevel_ERROR, "Cannot destruct the ODBC connection",
      [&]
      {
        std::unique_ptr<OdbcDatabase> connection = Connect();
        // No statement is alive here, so the next SQLFreeHandle is for the connection handle,
        // after a normal disconnection.
        OdbcFaultInjection::ScriptNextCall("SQLFreeHandle", Answers(SQL_ERROR));
      } },
    { "environment", LogLevel_ERROR, "Cannot tear down ODBC environment",
      [&]
      {
        // A second environment, so that the scripted failure does not fall on the fixture's.
        OdbcEnvironment environment;
        OdbcFaultInjection::ScriptNextCall("SQLFreeHandle", Answers(SQL_ERROR));
      } },
    { "cursor", LogLevel_WARNING, "Cannot close the ODBC cursor: \n01000 : 1/3 still open",
      [&]
      {
        std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();
        std::unique_ptr<OdbcPreparedStatement> select = Prepare(*connection, "SELECT i FROM t");
        std::unique_ptr<IResult> result(select->Execute());
        // Fetches the first row. Without a fetch the cursor would not be closed, and the script
        // for SQLCloseCursor would stay unused.
        result->IsDone();
        OdbcFaultInjection::ScriptNextCall("SQLCloseCursor", Answers(SQL_ERROR, { { "01000", 3, "still open" } }));
      } }
  };

  for (const Case& c : cases)
  {
    LogRecorder log;
    EXPECT_NO_THROW(c.scenario()) << c.label;
    EXPECT_TRUE(log.Contains(c.level, c.message)) << c.label << "\n" << log.GetText();
  }
}


TEST_F(OdbcFaults, CursorIsClosedOnlyAfterAFetch)
{
  std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();
  std::unique_ptr<OdbcPreparedStatement> select = Prepare(*connection, "SELECT i FROM t");
  std::unique_ptr<OdbcPreparedStatement> insert = Prepare(*connection, "INSERT INTO t VALUES(2, 'two')");

  // Executed and dropped without being looked at: no row was fetched, so no SQLCloseCursor is
  // expected.
  std::unique_ptr<IResult>(select->Execute()).reset();
  EXPECT_EQ(0u, OdbcFaultInjection::GetCallCount("SQLCloseCursor"));

  std::unique_ptr<IResult> read(select->Execute());
  // IsDone makes the fetch that the close below depends on, and shows that the row is there.
  EXPECT_FALSE(read->IsDone());
  read.reset();
  EXPECT_EQ(1u, OdbcFaultInjection::GetCallCount("SQLCloseCursor"));

  const unsigned int fetches = OdbcFaultInjection::GetCallCount("SQLFetch");
  std::unique_ptr<ITransaction> transaction(connection->CreateTransaction(TransactionType_ReadWrite));
  transaction->ExecuteWithoutResult(*insert, Dictionary());
  transaction->Commit();
  // ExecuteWithoutResult must not fetch, since an INSERT has no rows; the next line confirms that
  // the statement did run.
  EXPECT_EQ(fetches, OdbcFaultInjection::GetCallCount("SQLFetch"));
  EXPECT_EQ("1\n2\n", database_.RunNative("SELECT i FROM t ORDER BY i;"));
}


// Failures of the environment are engine errors, while those from the connection handle onwards
// are reported as unavailable. Whatever step fails, the handles and the link obtained before it
// must be given back.
TEST_F(OdbcFaults, EnvironmentAndConnectionSetUpFailures)
{
  struct Case
  {
    const char* label;
    const char* function;
    unsigned int call;
    ErrorCode code;
    const char* details;
  };

  // Counted from the creation of a new environment
  const Case cases[] = { { "environment handle", "SQLAllocHandle", 1, ErrorCode::ErrorCode_DatabaseEngine,
                           "Cannot create ODBC environment" },
                         { "ODBC 3", "SQLSetEnvAttr", 1, ErrorCode::ErrorCode_DatabaseEngine,
                           "Your environment doesn't support ODBC 3.x" },
                         { "connection handle", "SQLAllocHandle", 2, ErrorCode::ErrorCode_DatabaseUnavailable,
                           "Cannot create ODBC connection" },
                         { "isolation level", "SQLSetConnectAttr", 1, ErrorCode::ErrorCode_DatabaseUnavailable,
                           "Error in SQLDriverConnect():\nHY000 : 1/9 refused" },
                         { "DBMS name", "SQLGetInfo", 1, ErrorCode::ErrorCode_DatabaseUnavailable,
                           "Error in SQLDriverConnect():\nHY000 : 1/9 refused" },
                         { "DBMS version", "SQLGetInfo", 2, ErrorCode::ErrorCode_DatabaseUnavailable,
                           "Error in SQLDriverConnect():\nHY000 : 1/9 refused" } };

  for (const Case& c : cases)
  {
    OdbcFaultInjection::Reset();
    // Set before the environment exists, because the numbers in the table include its calls:
    // SQLAllocHandle 1 is for the environment, 2 for the connection.
    OdbcFaultInjection::ScriptCall(c.function, c.call, Fails({ { "HY000", 9, "refused" } }));
    ExpectError(
        c.code, c.details,
        [&]
        {
          OdbcEnvironment environment;
          OdbcDatabase connection(environment, database_.GetConnectionString());
        },
        c.label);

    // A failed allocation is counted as a call but yields no handle. In the "connection handle"
    // row two allocations were tried, so 2 - 1 = 1 handle has to be freed; in the "DBMS name" row
    // both succeeded and two are freed.
    const unsigned int failedAllocations = (std::string(c.function) == "SQLAllocHandle" ? 1 : 0);
    EXPECT_EQ(OdbcFaultInjection::GetCallCount("SQLAllocHandle") - failedAllocations,
              OdbcFaultInjection::GetCallCount("SQLFreeHandle"))
        << c.label << ": a handle was not freed";
    // A row that fails before connecting passes with zero on both sides.
    EXPECT_EQ(OdbcFaultInjection::GetCallCount("SQLDriverConnect"), OdbcFaultInjection::GetCallCount("SQLDisconnect"))
        << c.label << ": a connection was left open";
  }
}


TEST_F(OdbcFaults, FailedBindingCarriesTheDiagnostics)
{
  std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();
  std::unique_ptr<OdbcPreparedStatement> select =
      Prepare(*connection, "SELECT s FROM t WHERE i=${i}", { { "i", ValueType_Integer64 } });
  Dictionary parameters;
  parameters.SetIntegerValue("i", 1);

  OdbcFaultInjection::ScriptNextCall("SQLBindParameter", Fails({ { "HY003", 0, "bad type" } }));
  // HY003 is no known conflict or lost link, so the error stays an engine error. The record
  // follows on the same line, unlike after a failed execution, where it starts a new one.
  ExpectError(ErrorCode::ErrorCode_DatabaseEngine, "Cannot bind integer parameter: HY003 : 1/0 bad type",
              [&] { std::unique_ptr<IResult> result(select->Execute(parameters)); });
}


TEST_F(OdbcFaults, FailedPreparationNamesTheSqlButNotTheDiagnostics)
{
  // The real drivers prepare lazily, at the first execution
  std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();

  OdbcFaultInjection::ScriptNextCall("SQLPrepare", Fails({ { "42000", 1, "syntax" } }));
  // The record with "syntax" does not appear in the expected details: they hold the SQL text,
  // which tells the reader which statement was refused.
  ExpectError(ErrorCode::ErrorCode_DatabaseEngine, "Cannot prepare ODBC statement: SELECT i FROM t",
              [&] { Prepare(*connection, "SELECT i FROM t"); });
}


TEST_F(OdbcFaults, FailedTableListingListsNothing)
{
  std::unique_ptr<OdbcDatabase> connection = ConnectWithTable();
  // Shows first that the table is there, so the false below can come only from the failed listing.
  ASSERT_TRUE(connection->DoesTableExist("t"));

  OdbcFaultInjection::ScriptNextCall("SQLTables", Fails());
  // No exception is expected: false covers a listing that failed as well as a table that is
  // missing.
  EXPECT_FALSE(connection->DoesTableExist("t"));
}


namespace
{
  struct EncodingCase
  {
    const char* label;
    PretendedProduct product;
    const char* settings; // appended to the connection string
    // Handed to the factory as its last argument. With false, settings that would otherwise be
    // refused are accepted without an error or a warning.
    bool checked;
    const char* error;   // details of ErrorCode_DatabaseEngine, or null when it connects
    const char* warning; // logged at level WARNING, or null
  };

  const char* const MYSQL8_CHARSET_ERROR =
      "For compatibility with UTF-8 in Tolvane, your connection string to MySQL >= 8.0 *must* set the "
      "\"charset=utf8\" in your connection string";
  const char* const MYSQL_OTHER_CHARSET_ERROR =
      "For compatibility with UTF-8 in Tolvane, your connection string to MySQL must *not* set the "
      "\"charset\" option to another value than \"utf8\"";
  // Just a warning: for 5.7 a missing charset is accepted, while for 8 it is an error.
  const char* const MYSQL57_WARNING =
      "It is advised to set the \"charset=utf8\" option in your connection string if using MySQL <= 5.7";
  const char* const MSSQL2017_ERROR =
      "Your Microsoft SQL Server has version <= 2017, and thus doesn't support UTF-8; Please upgrade or add "
      "\"AutoTranslate=no\" to your ODBC connection string";
  // Logged when AutoTranslate is present with a value other than "no"; when the setting is
  // missing, the error above applies instead.
  const char* const MSSQL2017_WARNING =
      "For UTF-8 to work properly, it is strongly advised to set \"AutoTranslate=no\" in the ODBC connection "
      "string when connecting to Microsoft SQL Server with version <= 2017";
  const char* const MSSQL2019_ERROR =
      "Your Microsoft SQL Server has version >= 2019, and thus fully supports UTF-8; Please set "
      "\"AutoTranslate=yes\" in your ODBC connection string";

  const PretendedProduct MYSQL57 = { "MySQL", "5.7.33-log" };
  const PretendedProduct MSSQL2017 = { "Microsoft SQL Server", "14.00.3000" };

  // The settings are compared as plain text. A blank before "charset" hides it, so MySQL 8 reports
  // it as missing; "UTF8" is not "utf8"; lower-case "autotranslate=no" goes unnoticed for SQL
  // Server 2019; and of two charset settings the first counts. PostgreSQL and SQLite ignore both
  // options.
  const EncodingCase ENCODING_CASES[] = {
    { "MySQL 8 with utf8", MYSQL, ";charset=utf8", true, nullptr, nullptr },
    { "MySQL 8 without charset", MYSQL, "", true, MYSQL8_CHARSET_ERROR, nullptr },
    { "MySQL 8 without charset, unchecked", MYSQL, "", false, nullptr, nullptr },
    { "MySQL 8 with a blank before charset", MYSQL, "; charset=utf8", true, MYSQL8_CHARSET_ERROR, nullptr },
    { "MySQL 8 with utf8mb4", MYSQL, ";charset=utf8mb4", true, MYSQL_OTHER_CHARSET_ERROR, nullptr },
    { "MySQL 5.7 with utf8mb4", MYSQL57, ";charset=utf8mb4", true, MYSQL_OTHER_CHARSET_ERROR, nullptr },
    { "MySQL 5.7 with upper-case UTF8", MYSQL57, ";charset=UTF8", true, MYSQL_OTHER_CHARSET_ERROR, nullptr },
    { "MySQL 5.7 without charset", MYSQL57, "", true, nullptr, MYSQL57_WARNING },
    { "MySQL 5.7, the first charset setting counts", MYSQL57, ";charset=utf8;charset=latin1", true, nullptr, nullptr },
    { "SQL Server 2017 without AutoTranslate", MSSQL2017, "", true, MSSQL2017_ERROR, nullptr },
    { "SQL Server 2017 with AutoTranslate=no", MSSQL2017, ";AutoTranslate=no", true, nullptr, nullptr },
    { "SQL Server 2017 with AutoTranslate=yes", MSSQL2017, ";AutoTranslate=yes", true, nullptr, MSSQL2017_WARNING },
    { "SQL Server 2017 unchecked", MSSQL2017, "", false, nullptr, nullptr },
    { "SQL Server 2019 without AutoTranslate", MSSQL, "", true, nullptr, nullptr },
    { "SQL Server 2019 with AutoTranslate=yes", MSSQL, ";AutoTranslate=yes", true, nullptr, nullptr },
    { "SQL Server 2019 with AutoTranslate=no", MSSQL, ";AutoTranslate=no", true, MSSQL2019_ERROR, nullptr },
    { "SQL Server 2019 with AutoTranslate=no, unchecked", MSSQL, ";AutoTranslate=no", false, nullptr, nullptr },
    { "SQL Server 2019 with autotranslate=no", MSSQL, ";autotranslate=no", true, nullptr, nullptr },
    { "PostgreSQL", POSTGRESQL, ";charset=latin1", true, nullptr, nullptr },
    { "SQLite", SQLITE, ";AutoTranslate=maybe", true, nullptr, nullptr }
  };
}


TEST_F(OdbcFaults, FactoryChecksTheEncodingSettingsOfMySQLAndSQLServer)
{
  const std::string collation = "ALTER DATABASE CURRENT COLLATE LATIN1_GENERAL_100_CI_AS_SC_UTF8";

  for (const EncodingCase& c : ENCODING_CASES)
  {
    OdbcFaultInjection::Reset();
    // Has to follow the reset, which would wipe the faked product and the MySQL script.
    PretendToBe(c.product);
    const bool isMSSQL2019 = (std::string(c.product.version) == MSSQL.version);
    if (isMSSQL2019)
    {
      // SQLite cannot run the collation command: the driver is told to accept it
      OdbcFaultInjection::ScriptCall("SQLExecDirect", 1, ScriptedCall{ SQL_SUCCESS, {}, false });
    }

    LogRecorder log;
    // Building the factory stands outside ExpectError because it must not fail: the settings can
    // be judged only in Open, once the server has told its product and version.
    std::unique_ptr<IDatabaseFactory> factory(
        OdbcDatabase::CreateDatabaseFactory(3, 1, database_.GetConnectionString() + c.settings, c.checked));

    if (c.error == nullptr)
    {
      std::unique_ptr<IDatabase> connection(factory->Open());
      EXPECT_NE(nullptr, connection.get()) << c.label;
    }
    else
    {
      ExpectError(
          ErrorCode::ErrorCode_DatabaseEngine, c.error, [&] { std::unique_ptr<IDatabase>(factory->Open()); }, c.label);
      // Another attempt with the same connection string would end the same way, so one connection
      // must be the last.
      EXPECT_EQ(1u, OdbcFaultInjection::GetCallCount("SQLDriverConnect")) << c.label << ": retried";
      EXPECT_EQ(1u, OdbcFaultInjection::GetCallCount("SQLDisconnect")) << c.label << ": left connected";
    }

    if (c.warning != nullptr)
    {
      EXPECT_TRUE(log.Contains(LogLevel_WARNING, c.warning)) << c.label << "\n" << log.GetText();
    }
    else
    {
      // Both warning texts contain "advised", and this word is what the check looks for. A warning
      // worded without it would pass unnoticed here.
      EXPECT_EQ(std::string::npos, log.GetText().find("advised")) << c.label << "\n" << log.GetText();
    }

    const std::vector<std::string> executed = OdbcFaultInjection::GetDirectlyExecuted();
    const bool altered = std::find(executed.begin(), executed.end(), collation) != executed.end();
    // The collation is changed for each accepted 2019 row, the unchecked one included. A rejected
    // row must not have altered the database before its error, and the other products never get
    // the command.
    EXPECT_EQ(isMSSQL2019 && c.error == nullptr, altered) << c.label;
  }
}
